/*
 * Carries out exception entry and return for the emulated core: it picks the vector, stacks and
 * unstacks the register frame, and switches stacks. Faults first pass through a choice of handler
 * and then join the same entry path. The stack of active exception numbers ties the two directions
 * together: entry pushes one, return pops one, and its depth decides which returns are legal. The
 * next address is handed back through `pc` rather than written to the engine, and a step that
 * cannot be completed returns a lockup with its reason in words.
 */
#include "core/exception-model.h"

#include <algorithm>

#include "core/text.h"

namespace velmo::sim {
namespace {

using namespace exception_number;

constexpr std::uint32_t kXpsrThumb = 1u << 24;
constexpr std::uint32_t kXpsrAligned = 1u << 9;  // frame realigned by 4 bytes on entry
// The LR values that entry gives a handler and return takes back: to an outer handler, to thread
// mode on the main stack, to thread mode on the process stack.
constexpr std::uint32_t kExcReturnHandler = 0xFFFFFFF1;
constexpr std::uint32_t kExcReturnThreadMsp = 0xFFFFFFF9;
constexpr std::uint32_t kExcReturnThreadPsp = 0xFFFFFFFD;
constexpr std::uint32_t kFrameWords = 8;
constexpr std::uint32_t kControlSpsel = 1u << 1;  // thread mode uses the process stack

const char* exception_name(std::uint32_t number) {
  switch (number) {
    case 2:
      return "NMI";
    case kHardFault:
      return "HardFault";
    case kMemManage:
      return "MemManage";
    case kBusFault:
      return "BusFault";
    case kUsageFault:
      return "UsageFault";
    case kSvCall:
      return "SVCall";
    case 12:
      return "DebugMonitor";
    case 14:
      return "PendSV";
    case kSysTick:
      return "SysTick";
    default:
      return number >= 16 ? "interrupt" : "reserved";
  }
}

std::string hex32(std::uint32_t value) { return hex_upper(value); }

}  // namespace

std::string exception_label(std::uint32_t number) {
  std::string label = "exception " + std::to_string(number) + " (" + exception_name(number);
  // Numbers from 16 up are external interrupts and are also shown by their own index: 21 reads
  // "exception 21 (interrupt 5)".
  if (number >= 16) label += " " + std::to_string(number - 16);
  return label + ")";
}

// Interrupts start only from thread mode, so they do not nest here. Faults do not ask this: they
// may arrive inside a handler.
bool ExceptionModel::can_take_interrupt() const {
  return !in_handler() && engine_.read(CoreReg::Primask) == 0;
}

// PushStack: the eight-word frame below SP, realigned to 8 bytes when CCR.STKALIGN asks.
void ExceptionModel::push_stack(std::uint32_t frame_sp, std::uint32_t return_address,
                                bool realign) {
  // The frame must hold the interrupted xPSR and LR, so this runs before entry overwrites either.
  // Bit 9 of the stacked copy records the realignment for the return to undo.
  const std::uint32_t xpsr = engine_.read(CoreReg::Xpsr);
  const std::uint32_t frame[kFrameWords] = {engine_.read(CoreReg::R0),
                                            engine_.read(CoreReg::R1),
                                            engine_.read(CoreReg::R2),
                                            engine_.read(CoreReg::R3),
                                            engine_.read(CoreReg::R12),
                                            engine_.read(CoreReg::Lr),
                                            return_address,
                                            (xpsr & ~kXpsrAligned) | (realign ? kXpsrAligned : 0)};
  (void)memory_.write_words(frame_sp, frame);
}

// All lockup checks come before the first write, so a refused entry leaves registers, memory, `pc`
// and `active_` as they were.
ExceptionResult ExceptionModel::exception_entry(std::uint32_t number, std::uint32_t return_address,
                                                std::uint32_t& pc) {
  std::uint32_t vector = 0;
  // Each vector is one word, so exception 16 is read at VTOR + 64. A failed read is treated like a
  // zero vector.
  if (!memory_.read_words(scs_.vtor() + 4 * number, std::span(&vector, 1)) || vector == 0) {
    return ExceptionResult::lockup(exception_label(number) +
                                   " taken through a zero vector: the core cannot start a "
                                   "handler there and locks up");
  }
  if ((vector & 1u) == 0) {
    return ExceptionResult::lockup(exception_label(number) + " taken through the vector " +
                                   hex32(vector) +
                                   ", whose bit 0 is clear: the core cannot run ARM code and "
                                   "locks up");
  }
  if ((vector & ~1u) >= 0xE0000000u) {
    // The system region (0xE0000000 up, EXC_RETURN values among it) is never executable.
    return ExceptionResult::lockup(exception_label(number) + " taken through the vector " +
                                   hex32(vector) +
                                   ", which points where no code can run: the core locks up");
  }
  // Thread mode on the process stack (CONTROL.SPSEL) stacks there; the handler runs on the
  // main stack.
  const std::uint32_t control = engine_.read(CoreReg::Control);
  const bool from_psp = !in_handler() && (control & kControlSpsel) != 0;
  const std::uint32_t sp = engine_.read(from_psp ? CoreReg::Psp : CoreReg::Msp);
  const bool realign = scs_.stack_align() && (sp & 4u) != 0;
  // With bit 2 of SP set, clearing it after the subtraction lowers the frame 4 more bytes: SP
  // 0x20001004 gives 0x20000FE4, then 0x20000FE0.
  const std::uint32_t frame_sp = (sp - 4 * kFrameWords) & ~(realign ? 4u : 0u);
  if (!inside(frame_sp, 4 * kFrameWords, kSramBase, kSramSize)) {
    return ExceptionResult::lockup("stacking for " + exception_label(number) + " at SP " +
                                   hex32(frame_sp) + " left SRAM: the core locks up");
  }
  push_stack(frame_sp, return_address, realign);
  // ExceptionTaken: SP, LR = EXC_RETURN, IPSR = the number, PC = the vector.
  const std::uint32_t xpsr = engine_.read(CoreReg::Xpsr);
  if (from_psp) {
    engine_.write(CoreReg::Psp, frame_sp);
    engine_.write(CoreReg::Control, control & ~kControlSpsel);  // SP is the MSP from here on
  } else {
    engine_.write(CoreReg::Sp, frame_sp);
  }
  // Chosen from the mode being left, so it has to come before the new number joins `active_`.
  engine_.write(CoreReg::Lr, in_handler() ? kExcReturnHandler
                             : from_psp   ? kExcReturnThreadPsp
                                          : kExcReturnThreadMsp);
  // Keeps just the top five bits, the condition and saturation flags. The handler starts with
  // Thumb state set and its own number in the low bits.
  engine_.write(CoreReg::Xpsr, (xpsr & 0xF8000000u) | kXpsrThumb | number);
  engine_.write(CoreReg::Ipsr, number);
  pc = vector & ~1u;
  active_.push_back(number);
  return ExceptionResult::done();
}

ExceptionResult ExceptionModel::exception_return(std::uint32_t exc_return, std::uint32_t& pc) {
  const bool to_psp = exc_return == kExcReturnThreadPsp;
  const bool to_thread = exc_return == kExcReturnThreadMsp || to_psp;
  // A return to thread mode must end the only active exception, and a return to a handler needs
  // another one beneath. A HardFault raised inside SysTick therefore leaves with 0xFFFFFFF1, and
  // SysTick itself with one of the thread values.
  if ((!to_thread && exc_return != kExcReturnHandler) || (to_thread && active_.size() != 1) ||
      (!to_thread && active_.size() < 2)) {
    return ExceptionResult::lockup("exception return with EXC_RETURN " + hex32(exc_return) +
                                   " from " + exception_label(active_.back()) +
                                   " is not valid here: the core locks up");
  }
  // PopStack, from the stack the EXC_RETURN names.
  const std::uint32_t sp = engine_.read(to_psp ? CoreReg::Psp : CoreReg::Msp);
  std::uint32_t frame[kFrameWords];
  if (!memory_.read_words(sp, frame)) {
    return ExceptionResult::lockup("unstacking at SP " + hex32(sp) +
                                   " left SRAM: the core locks up");
  }
  static constexpr CoreReg kFrameRegs[6] = {CoreReg::R0, CoreReg::R1,  CoreReg::R2,
                                            CoreReg::R3, CoreReg::R12, CoreReg::Lr};
  for (int i = 0; i < 6; ++i) engine_.write(kFrameRegs[i], frame[i]);
  const std::uint32_t xpsr = frame[7];
  // Undoes the entry's arithmetic: a frame at 0x20000FE0 with bit 9 set gives 0x20001004 again,
  // and without it 0x20001000.
  const std::uint32_t popped = sp + 4 * kFrameWords + ((xpsr & kXpsrAligned) ? 4u : 0u);
  engine_.write(CoreReg::Xpsr, xpsr & ~kXpsrAligned);
  engine_.write(CoreReg::Ipsr, xpsr & 0x1FFu);
  // Back in thread mode first: the engine lets CONTROL.SPSEL change only there.
  if (to_psp) engine_.write(CoreReg::Control, engine_.read(CoreReg::Control) | kControlSpsel);
  // SP names the stack that CONTROL.SPSEL selects, so this must follow the switch above, or the
  // process stack's value would land in the main stack pointer.
  engine_.write(CoreReg::Sp, popped);
  pc = frame[6] & ~1u;
  active_.pop_back();
  return ExceptionResult::done();
}

// Only UsageFault and BusFault can reach handlers of their own, and only from thread mode with
// their enable bit set in SHCSR. Any other kind goes to HardFault.
ExceptionResult ExceptionModel::take_fault(std::uint32_t kind, const std::string& cause,
                                           std::uint32_t& pc) {
  // A configurable fault that is disabled, or that meets an active handler, escalates.
  std::uint32_t target = kHardFault;
  if (!in_handler()) {
    if (kind == kUsageFault && (scs_.shcsr() & SystemControlSpace::kShcsrUsgFaultEna)) {
      target = kUsageFault;
    }
    if (kind == kBusFault && (scs_.shcsr() & SystemControlSpace::kShcsrBusFaultEna)) {
      target = kBusFault;
    }
  }
  // Searches the whole stack, not just its top: a HardFault anywhere beneath leaves no handler to
  // escalate to.
  if (std::find(active_.begin(), active_.end(), kHardFault) != active_.end()) {
    return ExceptionResult::lockup(cause + ", inside the HardFault handler: the core locks up");
  }
  // `pc` is both the return address and the output. The address is passed by value, so the frame
  // gets the old `pc` before the vector replaces it.
  ExceptionResult entry = exception_entry(target, pc, pc);
  if (entry.locked_up()) return ExceptionResult::lockup(cause + "; " + entry.why());
  return entry;
}

}  // namespace velmo::sim
