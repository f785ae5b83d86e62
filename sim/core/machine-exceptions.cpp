// Exceptions between runs of the engine: the engine's CPU exceptions and failed accesses taken as
// the Cortex-M3 takes them (faults, SVCall, lock-up), SysTick's interrupt, and the cycles an
// entry costs.

#include <unicorn/unicorn.h>

#include "core/machine.h"
#include "core/text.h"

namespace velmo::sim {
namespace {

using namespace exception_number;

}  // namespace

void Machine::on_unmapped(int type, std::uint64_t address) {
  invalid_type_ = type;
  invalid_address_ = address;
}

void Machine::on_cpu_exception(std::uint32_t number) {
  cpu_exception_ = number;
  pending_stop_ = {.requested = true, .cause = std::nullopt, .cpu_exception = true};
  engine_.stop();
}

Stop Machine::locked_up(const ExceptionResult& result) {
  return finish(StopCause::Lockup, result.why());
}

Stop Machine::take_cpu_exception(bool& go_on) {
  const std::uint32_t pc = s_.pc;
  go_on = true;
  if (cpu_exception_ == engine_exception::kExceptionExit) {
    go_on = false;
    return finish(StopCause::Fault,
                  "exception return to " + hex_upper(pc | 1u) + " in thread mode");
  }
  if (cpu_exception_ == engine_exception::kPrefetchAbort && pc >= kSramBase &&
      pc - kSramBase < kSramSize && !sram_mapped_for_code_) {
    run_from_sram();  // the same instruction again, from SRAM that can run code now
    return {};
  }
  const std::optional<ExceptionResult> result = enter_cpu_exception(pc);
  if (!result) {
    go_on = false;
    return finish(StopCause::Fault, "CPU exception " + std::to_string(cpu_exception_) + " at " +
                                        hex_upper(pc) + " is not modelled");
  }
  s_.detector.disturb(s_.cycles);
  s_.counted.disturb();
  if (result->locked_up()) {
    go_on = false;
    return locked_up(*result);
  }
  return {};
}

std::optional<ExceptionResult> Machine::enter_cpu_exception(std::uint32_t pc) {
  namespace ex = engine_exception;
  const auto fault = [&](std::uint32_t kind, const std::string& cause) {
    return exceptions_.take_fault(kind, cause, s_.pc);
  };
  std::optional<ExceptionResult> result;
  switch (cpu_exception_) {
    case ex::kSupervisorCall:
      result = exceptions_.exception_entry(kSvCall, pc, s_.pc);
      break;
    case ex::kUndefined:
    case ex::kNoCoprocessor:
    case ex::kInvalidState:
    case ex::kUnaligned:
      result = fault(kUsageFault,
                     "usage fault (" + std::to_string(cpu_exception_) + ") at " + hex_upper(pc));
      break;
    case ex::kPrefetchAbort:
      if (pc >= 0x40000000u && (pc < 0x60000000u || pc >= 0xA0000000u)) {
        result = fault(kMemManage, "memory management fault: instruction fetch from " +
                                       hex_upper(pc) + ", where code cannot run (execute never)");
      } else {
        result = fault(kBusFault, "bus fault: instruction fetch from " + hex_upper(pc));
      }
      break;
    case ex::kDataAbort:
      result = fault(kBusFault, "bus fault at " + hex_upper(pc));
      break;
    case ex::kBreakpoint:
      result = fault(kHardFault, "breakpoint at " + hex_upper(pc));
      break;
    default:
      return std::nullopt;
  }
  if (!result->locked_up()) entered();
  return result;
}

void Machine::entered() {
  exception_event();
  if (exception_log_.size() < kExceptionLogKept) {
    exception_log_.push_back({now(), s_.active.back(), true});
  }
  add_exception_cycles(kExceptionEntryCycles + fetch_waits(s_.active.back()));
  if (observer_ != nullptr) [[unlikely]]
    observer_->on_exception_entry(s_.active.back(), s_.pc, observed_cycles());
}

std::uint64_t Machine::fetch_waits(std::uint32_t number) const {
  return flash_waits_at(scs_.vtor() + 4 * number) + flash_waits_at(s_.pc);
}

std::optional<Stop> Machine::handle_engine_stop(int error) {
  if (error == UC_ERR_OK) return std::nullopt;  // the engine stopped as asked
  const std::uint32_t pc = s_.pc;
  const std::string at = " by the instruction at " + hex_upper(pc);  // it did not complete
  // The Cortex-M3's bit-band aliases of SRAM and of the peripherals exist on the chip; this
  // simulator does not model them, which is not the firmware's fault.
  const auto bit_band = [](std::uint64_t a) {
    return (a >= 0x22000000u && a < 0x24000000u) || (a >= 0x42000000u && a < 0x44000000u);
  };
  const auto fault = [&](std::uint32_t kind, const std::string& cause) -> std::optional<Stop> {
    ExceptionResult result = exceptions_.take_fault(kind, cause, s_.pc);
    if (result.locked_up()) return locked_up(result);
    entered();
    s_.detector.disturb(s_.cycles);
    s_.counted.disturb();
    return std::nullopt;
  };
  if ((error == UC_ERR_READ_UNMAPPED || error == UC_ERR_WRITE_UNMAPPED) &&
      bit_band(invalid_address_)) {
    return finish(StopCause::Fault, "access to the bit-band alias " +
                                        hex_upper(static_cast<std::uint32_t>(invalid_address_)) +
                                        at + ": bit-banding is not modelled by this simulator");
  }
  // An access that starts in SRAM and runs past its end: the engine names one of the bytes
  // outside; the first address outside SRAM is the one the access could not reach.
  constexpr std::uint64_t kSramEnd = kSramBase + kSramSize;
  const std::uint64_t first_outside =
      invalid_address_ > kSramEnd && invalid_address_ < kSramEnd + 4 ? kSramEnd : invalid_address_;
  const std::string address = hex_upper(static_cast<std::uint32_t>(first_outside));
  switch (error) {
    case UC_ERR_OK:
      return std::nullopt;
    case UC_ERR_READ_UNMAPPED:
      return fault(kBusFault, "bus fault: read of " + address + ", outside the memory map," + at);
    case UC_ERR_WRITE_UNMAPPED:
      return fault(kBusFault, "bus fault: write to " + address + ", outside the memory map," + at);
    case UC_ERR_WRITE_PROT:
      return fault(kBusFault, "bus fault: write to flash at " + address + at);
    case UC_ERR_READ_PROT:
    case UC_ERR_FETCH_PROT:
    case UC_ERR_FETCH_UNMAPPED:
      if (pc >= kSramBase && pc - kSramBase < kSramSize && !sram_mapped_for_code_) {
        run_from_sram();
        return std::nullopt;  // the same instruction again, from SRAM that can run code now
      }
      // The peripheral and system regions never execute (a MemManage fault); anywhere else
      // without memory the fetch is a bus fault. Either is taken, or escalates, as any fault.
      if (pc >= 0x40000000u && (pc < 0x60000000u || pc >= 0xA0000000u)) {
        return fault(kMemManage, "memory management fault: instruction fetch from " +
                                     hex_upper(pc) + ", where code cannot run (execute never)");
      }
      return fault(kBusFault, "bus fault: instruction fetch from " + hex_upper(pc) +
                                  ", outside the memory map");
    case UC_ERR_INSN_INVALID:
      return fault(kUsageFault, "usage fault: undefined instruction at " + hex_upper(pc));
    default:
      return finish(StopCause::Fault, "the engine stopped: " + Engine::describe_error(error) +
                                          " at " + hex_upper(pc));
  }
}

std::optional<Stop> Machine::take_pending_interrupt(bool& taken) {
  taken = false;
  // The events due by now may have raised a line.
  if (scs_.nvic().any_enabled()) sync_time();
  SysTick& tick = scs_.systick();
  tick.advance(s_.cycles);
  if (scs_.highest_pending() == 0) return std::nullopt;
  const std::uint32_t chosen = exceptions_.choose();
  if (chosen == 0) return std::nullopt;
  const ExceptionResult entry = exceptions_.exception_entry(chosen, s_.pc, s_.pc);
  if (entry.locked_up()) return locked_up(entry);
  // Late arrival (the Cortex-M3 TRM r1p1 §5.7): an exception of higher priority that becomes
  // pending while the frame is stacked is taken instead, with the same stacking and no extra
  // cycles (the TRM gives no figure: an assumption). The one stacked for stays pending.
  const std::uint64_t last = s_.cycles + kExceptionEntryCycles - 1;
  tick.advance(last);
  if (scs_.nvic().any_enabled()) scheduler_.advance_to(time_at(last));
  if (const std::uint32_t late = scs_.highest_pending(); exceptions_.arrives_late(late, chosen)) {
    const ExceptionResult switched = exceptions_.late_arrival(late, s_.pc);
    if (switched.locked_up()) return locked_up(switched);
  }
  entered();
  s_.detector.disturb(s_.cycles);
  s_.counted.disturb();
  first_instruction_ = false;  // the handler's first instruction is a new place
  taken = true;
  return std::nullopt;
}

void Machine::add_exception_cycles(std::uint64_t cycles) {
  s_.cycles += cycles;
  s_.load_before = InstructionTiming::kNoRegister;
}

std::optional<Stop> Machine::exception_exit() {
  const std::uint32_t returning = s_.active.back();
  const std::uint32_t exc_return = s_.pc | 1u;
  if (const std::uint32_t next = exceptions_.tail_chain_candidate(); next != 0) {
    // Tail-chaining (the Cortex-M3 TRM r1p1 §5.6): no unstacking and stacking between the two
    // handlers, 6 cycles from the end of one to the start of the next.
    const ExceptionResult chain = exceptions_.tail_chain(exc_return, next, s_.pc);
    if (chain.locked_up()) return locked_up(chain);
    if (exception_log_.size() + 1 < kExceptionLogKept) {
      exception_log_.push_back({now(), returning, false});
      exception_log_.push_back({now(), next, true});
    }
    if (observer_ != nullptr) [[unlikely]]
      observer_->on_exception_return(s_.pc, observed_cycles());
    add_exception_cycles(kTailChainCycles + fetch_waits(next));
    if (observer_ != nullptr) [[unlikely]]
      observer_->on_exception_entry(next, s_.pc, observed_cycles());
  } else {
    const ExceptionResult ret = exceptions_.exception_return(exc_return, s_.pc);
    if (ret.locked_up()) return locked_up(ret);
    if (exception_log_.size() < kExceptionLogKept) {
      exception_log_.push_back({now(), returning, false});
    }
    add_exception_cycles(kExceptionReturnCycles + flash_waits_at(s_.pc));
    if (observer_ != nullptr) [[unlikely]]
      observer_->on_exception_return(s_.pc, observed_cycles());
  }
  exception_event();
  sleep_on_exit();
  s_.detector.disturb(s_.cycles);
  s_.counted.disturb();
  return std::nullopt;
}

void Machine::set_request(unsigned irq, bool asserted) {
  Nvic& nvic = scs_.nvic();
  const bool was_pending = nvic.is_pending(irq);
  nvic.set_line(irq, asserted);
  // SCR.SEVONPEND: an interrupt that becomes pending, enabled or not, sets the event register
  // (ARMv7-M B1.5.18).
  if (!was_pending && nvic.is_pending(irq) &&
      (scs_.scr() & SystemControlSpace::kScrSevOnPend) != 0) {
    s_.event = true;
  }
  update_stop_cycle();
}

}  // namespace velmo::sim
