#include "models/eeprom-file.h"

#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <stdexcept>
#include <system_error>
#include <utility>

namespace velmo::sim {
namespace {

// "permission denied": the last system call's reason, as the one-line messages put it.
std::string system_reason() {
  std::string text = std::error_code(errno, std::generic_category()).message();
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') text[0] = static_cast<char>(text[0] + 32);
  return text;
}

}  // namespace

EepromFile::EepromFile(std::filesystem::path file) : file_(std::move(file)) {
  initial_.fill(0xFF);
  std::error_code error;
  if (std::filesystem::is_symlink(file_, error)) {
    std::filesystem::path target = std::filesystem::canonical(file_, error);
    // Refused rather than created where the link points: a link left behind by someone else must
    // not decide where a new file appears.
    if (error) {
      throw std::runtime_error("EEPROM file " + file_.string() +
                               " is a link to nothing (create its target, or remove the link)");
    }
    file_ = std::move(target);
  }
  if (!std::filesystem::exists(file_, error)) {
    if (!save(initial_)) throw std::runtime_error("cannot create EEPROM file " + file_.string());
    return;
  }
  if (std::filesystem::is_directory(file_, error)) {
    throw std::runtime_error("cannot read EEPROM file " + file_.string() + ": is a directory");
  }
  const auto size = std::filesystem::file_size(file_, error);
  if (error) {
    throw std::runtime_error("cannot read EEPROM file " + file_.string() + ": " + error.message());
  }
  if (size != Eeprom24xx::kSize) {
    throw std::runtime_error("EEPROM file " + file_.string() + " is not " +
                             std::to_string(Eeprom24xx::kSize) + " bytes long (it has " +
                             std::to_string(size) + ")");
  }
  std::ifstream in(file_, std::ios::binary);
  if (!in) {
    throw std::runtime_error("cannot read EEPROM file " + file_.string() + ": " + system_reason());
  }
  in.read(reinterpret_cast<char*>(initial_.data()), Eeprom24xx::kSize);
  if (!in) throw std::runtime_error("cannot read EEPROM file " + file_.string());
  // Refused now rather than found out at the first write: a file the user may not change, or a
  // folder in which its new contents cannot be put.
  const std::filesystem::path folder = file_.has_parent_path() ? file_.parent_path() : ".";
  if (::access(file_.c_str(), W_OK) != 0) {
    throw std::runtime_error("EEPROM file " + file_.string() +
                             " cannot be written: " + system_reason());
  }
  if (::access(folder.c_str(), W_OK) != 0) {
    throw std::runtime_error("EEPROM file " + file_.string() + " cannot be written: its folder " +
                             folder.string() + ": " + system_reason());
  }
}

bool EepromFile::save(const Eeprom24xx::Memory& contents) {
  std::filesystem::path temporary = file_;
  temporary += ".tmp";
  bool written = false;
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(contents.data()), Eeprom24xx::kSize);
    written = static_cast<bool>(out);
  }
  std::error_code error;
  if (written) std::filesystem::rename(temporary, file_, error);
  if (!written || error) {
    error_ = "cannot write EEPROM file " + file_.string();
    return false;
  }
  return true;
}

}  // namespace velmo::sim
