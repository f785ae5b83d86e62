/*
 * Simulates the taking and leaving of exceptions on an ARMv7-M core by editing the registers,
 * stack frame and pending state that the engine, memory and system control space hold. The
 * choosing methods are const and compare group priorities; the entry, tail-chain, late-arrival and
 * return methods then carry the choice out. They share active_, the stack of running handlers with
 * the innermost last, and a cached copy of the mask registers. Vector and EXC_RETURN checks come
 * before the first change of state, so a lock-up result leaves registers, pc and active_ as they
 * were.
 */
#include "core/exception-model.h"

#include <algorithm>

#include "core/text.h"

namespace velmo::sim {
namespace {

using namespace exception_number;

// The Thumb state bit of xPSR. An M-profile core runs Thumb code only, so entry sets it whatever
// the old xPSR held.
constexpr std::uint32_t kXpsrThumb = 1u << 24;
constexpr std::uint32_t kXpsrAligned = 1u << 9;  // frame realigned by 4 bytes on entry
// The low digit tells the three apart: 1 goes back to a handler on the main stack, 9 to thread
// mode on the main stack, D to thread mode on the process stack.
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
    case kPendSv:
      return "PendSV";
    case kSysTick:
      return "SysTick";
    default:
      // Numbers below 16 with no case of their own, such as 7 or 13, end up as "reserved".
      return number >= 16 ? "interrupt" : "reserved";
  }
}

std::string hex32(std::uint32_t value) { return hex_upper(value); }

}  // namespace

std::string exception_label(std::uint32_t number) {
  std::string label = "exception " + std::to_string(number) + " (" + exception_name(number);
  // Interrupts also show their own number, which starts at 0 for exception 16: 18 gives "exception
  // 18 (interrupt 2)".
  if (number >= 16) label += " " + std::to_string(number - 16);
  return label + ")";
}

int ExceptionModel::priority(std::uint32_t number) const {
  switch (number) {
    case 1:
      return -3;  // Reset
    case 2:
      return -2;  // NMI
    case kHardFault:
      return -1;
    default:
      return scs_.priority_of(number);
  }
}

int ExceptionModel::group(int priority) const {
  // The fixed negative priorities have no subpriority, and masking them would turn them into
  // positive values. For the others, PRIGROUP 4 gives the mask 0xE0, so 0x70 and 0x60 both come
  // out as 0x60 and cannot preempt each other.
  if (priority < 0) return priority;
  // PRIGROUP n: bits 7 to n + 1 are the group priority (ARMv7-M B1.5.4, Table B1-7).
  const unsigned group_mask = 0xFFu << (scs_.prigroup() + 1) & 0xFFu;
  return priority & static_cast<int>(group_mask);
}

// Takes the minimum over active_ without its last skip_innermost entries. Skipping one gives the
// priority that remains once the innermost handler has returned.
int ExceptionModel::active_priority(std::size_t skip_innermost) const {
  int lowest = 256;  // thread mode: below every priority
  for (std::size_t i = 0; i + skip_innermost < active_.size(); ++i) {
    lowest = std::min(lowest, group(priority(active_[i])));
  }
  return lowest;
}

int ExceptionModel::mask_priority(bool with_primask) const {
  // The order fixes the indexes used below and in exception_return(): 0 is PRIMASK, 1 BASEPRI, 2
  // FAULTMASK.
  static constexpr CoreReg kMasks[] = {CoreReg::Primask, CoreReg::Basepri, CoreReg::Faultmask};
  if (!masks_known_) {
    engine_.read(kMasks, masks_);
    masks_known_ = true;
  }
  int lowest = 256;
  // BASEPRI keeps the implemented priority bits; 0 masks nothing.
  if (const std::uint32_t basepri = masks_[1] & Nvic::kPriorityBits; basepri != 0) {
    // Grouped like the exceptions' own priorities, so that both sides of the callers' comparisons
    // are on the same scale.
    lowest = group(static_cast<int>(basepri));
  }
  if (with_primask && (masks_[0] & 1u) != 0) lowest = std::min(lowest, 0);
  // Callers let an exception through only when its priority is strictly below this value, so -1
  // holds back HardFault but not NMI at -2, while PRIMASK's 0 still lets HardFault through.
  if (masks_[2] & 1u) lowest = -1;
  return lowest;
}

bool ExceptionModel::can_take_interrupt() const {
  const int tick = group(priority(kSysTick));
  // Strictly below, so a SysTick whose group equals that of a running handler waits. Whether
  // SysTick is pending is not looked at here.
  return tick < active_priority(0) && tick < mask_priority();
}

std::uint32_t ExceptionModel::choose() const {
  const std::uint32_t best = scs_.highest_pending();
  if (best == 0) return 0;
  // Testing the best candidate is enough: if it cannot preempt, no pending exception with a higher
  // or equal priority value can.
  const int wanted = group(priority(best));
  if (wanted >= active_priority(0)) return 0;  // until a handler returns
  return wanted < mask_priority() ? best : 0;
}

bool ExceptionModel::wakes_from_wfi() const {
  const std::uint32_t best = scs_.highest_pending();
  if (best == 0) return false;
  const int wanted = group(priority(best));
  return wanted < active_priority(0) && wanted < mask_priority(false);
}

std::uint32_t ExceptionModel::tail_chain_candidate() const {
  const std::uint32_t best = scs_.highest_pending();
  if (best == 0) return 0;
  const int wanted = group(priority(best));
  // Leaves out the handler that is returning, so an exception of that handler's own group can be
  // chained although choose() would hold it back.
  return wanted < active_priority(1) && wanted < mask_priority() ? best : 0;
}

bool ExceptionModel::arrives_late(std::uint32_t late, std::uint32_t number) const {
  // An equal group is not enough: the exception already stacked for keeps its place.
  return late != 0 && late != number && group(priority(late)) < group(priority(number));
}

// Clears the request as the handler starts, or the same exception would be found pending again.
// The NVIC counts interrupts from 0, hence the 16 taken off.
void ExceptionModel::activate(std::uint32_t number) {
  if (number == kPendSv) scs_.set_pendsv_pending(false);
  if (number == kSysTick) scs_.systick().set_pending(false);
  if (number >= 16) scs_.nvic().activate(number - 16);
}

void ExceptionModel::deactivate(std::uint32_t number) {
  if (number >= 16) scs_.nvic().deactivate(number - 16);
}

void ExceptionModel::report_state() {
  // Has to follow each change of active_. The flag is true when a single handler is active, so
  // that its return leads to thread mode.
  scs_.set_exception_state(active_.empty() ? 0 : active_.back(), active_.size() == 1);
}

ExceptionResult ExceptionModel::read_vector(std::uint32_t number, std::uint32_t& handler) const {
  std::uint32_t vector = 0;
  // Each entry is one word: SysTick, number 15, has its vector at offset 60. An unreadable entry
  // is treated like a zero one, and handler is written only on success.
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
  handler = vector & ~1u;
  return ExceptionResult::done();
}

// Needs an active handler, since the message names active_.back(). A return to thread mode is
// valid only from the last active handler, and one to a handler only when another is active
// beneath it.
ExceptionResult ExceptionModel::check_exc_return(std::uint32_t exc_return) const {
  const bool to_thread = exc_return == kExcReturnThreadMsp || exc_return == kExcReturnThreadPsp;
  if ((!to_thread && exc_return != kExcReturnHandler) || (to_thread && active_.size() != 1) ||
      (!to_thread && active_.size() < 2)) {
    return ExceptionResult::lockup("exception return with EXC_RETURN " + hex32(exc_return) +
                                   " from " + exception_label(active_.back()) +
                                   " is not valid here: the core locks up");
  }
  return ExceptionResult::done();
}

void ExceptionModel::switch_handler(std::uint32_t number, std::uint32_t handler,
                                    std::uint32_t& pc) {
  activate(number);
  // Replaced, not pushed: the new handler takes over the frame already stacked, so the nesting
  // depth stays the same.
  active_.back() = number;
  const std::uint32_t xpsr = engine_.read(CoreReg::Xpsr);
  engine_.write(CoreReg::Xpsr, (xpsr & ~0x1FFu) | number);
  engine_.write(CoreReg::Ipsr, number);
  pc = handler;
  report_state();
}

ExceptionResult ExceptionModel::tail_chain(std::uint32_t exc_return, std::uint32_t number,
                                           std::uint32_t& pc) {
  if (ExceptionResult bad = check_exc_return(exc_return); bad.locked_up()) return bad;
  std::uint32_t handler = 0;
  if (ExceptionResult bad = read_vector(number, handler); bad.locked_up()) return bad;
  // The frame on the stack stays for the next handler, and so does EXC_RETURN in LR.
  deactivate(active_.back());
  // Written back because the finished handler may have used LR for something else, and the next
  // handler needs the value to return.
  engine_.write(CoreReg::Lr, exc_return);
  switch_handler(number, handler, pc);
  return ExceptionResult::done();
}

ExceptionResult ExceptionModel::late_arrival(std::uint32_t late, std::uint32_t& pc) {
  std::uint32_t handler = 0;
  if (ExceptionResult bad = read_vector(late, handler); bad.locked_up()) return bad;
  const std::uint32_t stacked = active_.back();
  deactivate(stacked);
  // Still to be taken: after the late one's handler it tail-chains.
  if (stacked == kPendSv) scs_.set_pendsv_pending(true);
  if (stacked == kSysTick) scs_.systick().set_pending(true);
  if (stacked >= 16) {
    // Pending bits are grouped in words of 32: interrupt 40 is bit 8 of word 1.
    const std::uint32_t irq = stacked - 16;
    scs_.nvic().set_pending(static_cast<int>(irq / 32), 1u << (irq % 32));
  }
  switch_handler(late, handler, pc);
  return ExceptionResult::done();
}

// PushStack: the eight-word frame below SP, realigned to 8 bytes when CCR.STKALIGN asks.
void ExceptionModel::push_stack(std::uint32_t frame_sp, std::uint32_t return_address,
                                bool realign) {
  const std::uint32_t xpsr = engine_.read(CoreReg::Xpsr);
  // Lowest address first. exception_return() relies on this order: words 0 to 5 are registers, 6
  // the return address, 7 the xPSR.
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

ExceptionResult ExceptionModel::exception_entry(std::uint32_t number, std::uint32_t return_address,
                                                std::uint32_t& pc) {
  std::uint32_t handler = 0;
  if (ExceptionResult bad = read_vector(number, handler); bad.locked_up()) return bad;
  // Thread mode on the process stack (CONTROL.SPSEL) stacks there; the handler runs on the
  // main stack.
  const std::uint32_t control = engine_.read(CoreReg::Control);
  const bool from_psp = !in_handler() && (control & kControlSpsel) != 0;
  const std::uint32_t sp = engine_.read(from_psp ? CoreReg::Psp : CoreReg::Msp);
  const bool realign = scs_.stack_align() && (sp & 4u) != 0;
  // With realignment, an SP of 0x20000FFC gives 0x20000FDC, then 0x20000FD8 once bit 2 is cleared.
  // The 4 extra bytes are recorded in the stacked xPSR so that the return can add them back.
  const std::uint32_t frame_sp = (sp - 4 * kFrameWords) & ~(realign ? 4u : 0u);
  if (!inside(frame_sp, 4 * kFrameWords, kSramBase, kSramSize)) {
    return ExceptionResult::lockup("stacking for " + exception_label(number) + " at SP " +
                                   hex32(frame_sp) + " left SRAM: the core locks up");
  }
  push_stack(frame_sp, return_address, realign);
  // ExceptionTaken: SP, LR = EXC_RETURN, IPSR = the number, PC = the vector.
  const std::uint32_t xpsr = engine_.read(CoreReg::Xpsr);
  // CONTROL is changed before the exception number is written below, while the engine is still in
  // thread mode, as SPSEL cannot change in a handler.
  if (from_psp) {
    engine_.write(CoreReg::Psp, frame_sp);
    engine_.write(CoreReg::Control, control & ~kControlSpsel);  // SP is the MSP from here on
  } else {
    engine_.write(CoreReg::Sp, frame_sp);
  }
  // in_handler() still describes the interrupted code here, because number is pushed onto active_
  // only further down.
  engine_.write(CoreReg::Lr, in_handler() ? kExcReturnHandler
                             : from_psp   ? kExcReturnThreadPsp
                                          : kExcReturnThreadMsp);
  // Keeps the top five bits, the condition and saturation flags, and drops the rest, including any
  // IT state of the interrupted code.
  engine_.write(CoreReg::Xpsr, (xpsr & 0xF8000000u) | kXpsrThumb | number);
  engine_.write(CoreReg::Ipsr, number);
  pc = handler;
  activate(number);
  active_.push_back(number);
  report_state();
  return ExceptionResult::done();
}

ExceptionResult ExceptionModel::exception_return(std::uint32_t exc_return, std::uint32_t& pc) {
  const bool to_psp = exc_return == kExcReturnThreadPsp;
  if (ExceptionResult bad = check_exc_return(exc_return); bad.locked_up()) return bad;
  // PopStack, from the stack the EXC_RETURN names.
  const std::uint32_t sp = engine_.read(to_psp ? CoreReg::Psp : CoreReg::Msp);
  std::uint32_t frame[kFrameWords];
  // Read into a local array first, so a failed read leaves the registers untouched.
  if (!memory_.read_words(sp, frame)) {
    return ExceptionResult::lockup("unstacking at SP " + hex32(sp) +
                                   " left SRAM: the core locks up");
  }
  static constexpr CoreReg kFrameRegs[6] = {CoreReg::R0, CoreReg::R1,  CoreReg::R2,
                                            CoreReg::R3, CoreReg::R12, CoreReg::Lr};
  for (int i = 0; i < 6; ++i) engine_.write(kFrameRegs[i], frame[i]);
  const std::uint32_t xpsr = frame[7];
  // Undoes the entry's arithmetic: 0x20000FD8 plus 32, plus 4 for the realignment mark, is
  // 0x20000FFC again.
  const std::uint32_t popped = sp + 4 * kFrameWords + ((xpsr & kXpsrAligned) ? 4u : 0u);
  engine_.write(CoreReg::Xpsr, xpsr & ~kXpsrAligned);
  engine_.write(CoreReg::Ipsr, xpsr & 0x1FFu);
  // Back in thread mode first: the engine lets CONTROL.SPSEL change only there.
  if (to_psp) engine_.write(CoreReg::Control, engine_.read(CoreReg::Control) | kControlSpsel);
  // Comes after the CONTROL write, so that SP already names the stack the frame was popped from.
  engine_.write(CoreReg::Sp, popped);
  pc = frame[6] & ~1u;
  // The return from any exception but NMI clears FAULTMASK (ARMv7-M ARM B1.5.8, DeActivate),
  // so a handler that raised its priority to -1 gives it up as it returns.
  if (active_.back() != kNmi && (!masks_known_ || masks_[2] != 0)) {
    engine_.write(CoreReg::Faultmask, 0);
    masks_changed();
  }
  deactivate(active_.back());
  // Popped only now, as the NMI test and the deactivation above still need the returning
  // exception's number.
  active_.pop_back();
  report_state();
  return ExceptionResult::done();
}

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
  // Searches the whole nesting, not just the innermost handler, so a fault in a handler that
  // preempted HardFault locks up too.
  if (std::find(active_.begin(), active_.end(), kHardFault) != active_.end()) {
    return ExceptionResult::lockup(cause + ", inside the HardFault handler: the core locks up");
  }
  // The return address is passed by value, so the faulting address is stacked before pc is
  // overwritten with the handler's. A plain return therefore runs the faulting instruction again.
  ExceptionResult entry = exception_entry(target, pc, pc);
  if (entry.locked_up()) return ExceptionResult::lockup(cause + "; " + entry.why());
  return entry;
}

}  // namespace velmo::sim
