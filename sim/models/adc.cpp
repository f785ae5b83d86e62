/*
 * Turns register accesses into timed conversions. An AD0CR write leads through the software or
 * burst path to start(), which samples the input and schedules one event; finish() then stores the
 * result, logs it and, in burst mode, starts the next channel. converting_ and event_ describe the
 * conversion under way. The interrupt line is derived from the flags in dr_ and gdr_ and from
 * inten_, so code that changes one of these must call update_interrupt() afterwards. The wiring
 * functions are asked at each start, so a clock or power change is noticed at the next conversion.
 */
#include "models/adc.h"

#include <bit>
#include <cstdio>
#include <memory>
#include <utility>

#include "core/text.h"

namespace velmo::sim {

namespace {

constexpr std::uint32_t kSelMask = 0xFF;
constexpr std::uint32_t kControlBits = 0x0F0FFFFF;  // Table 305: bits 23:20 and 31:28 reserved
constexpr std::uint32_t kIntenBits = 0x1FF;
constexpr std::uint32_t kResultShift = 6;
constexpr unsigned kBits = 10;

std::uint32_t clkdiv_of(std::uint32_t cr) { return (cr >> 8) & 0xFF; }
std::uint32_t clks_of(std::uint32_t cr) { return (cr >> 17) & 7; }
std::uint32_t start_of(std::uint32_t cr) { return (cr >> 24) & 7; }

std::string megahertz(double hz) {
  char text[32];
  std::snprintf(text, sizeof text, "%.6g MHz", hz / 1e6);
  return text;
}

// The "adc" channel's entries, one at the end of each conversion: fields are the channel with
// the bits of accuracy above it (channel | bits << 8), the result, the microvolts converted and
// the conversion's length in ticks.
class AdcConversionFormat final : public RecordFormat {
 public:
  std::string_view name() const override { return Adc::kLogChannel; }
  std::string trace(const LogRecord& r) const override {
    const std::uint32_t bits = r.fields[0] >> 8;
    return "AD" + std::to_string(r.fields[0] & 0xFF) + " result " + std::to_string(r.fields[1]) +
           " from " + volts_text(r.fields[2]) +
           (bits == kBits ? "" : " (" + std::to_string(bits) + " bits)");
  }
  std::string label(const LogRecord& r) const override {
    return "AD" + std::to_string(r.fields[0] & 0xFF) + " " + std::to_string(r.fields[1]);
  }
};

}  // namespace

Adc::Adc(Scheduler& scheduler, Diagnostics& diagnostics, BusLog& log)
    : scheduler_(&scheduler), diagnostics_(&diagnostics), log_(&log) {}

void Adc::report(Severity severity, std::string message) {
  diagnostics_->report(severity, std::string(name()), std::move(message));
}

// Drops the conversion under way without a result: the flags and result registers stay as they
// were.
void Adc::cancel() {
  if (event_) scheduler_->cancel(*event_);
  event_.reset();
  converting_.reset();
}

void Adc::reset() {
  cancel();
  cr_ = gdr_ = 0;
  inten_ = ADGINTEN;
  dr_ = {};
  // interrupting_ is deliberately not cleared by hand above: update_interrupt() compares against
  // it, and so lowers a line that was still raised.
  update_interrupt();
}

// A conversion under way keeps the voltage it sampled; the new input counts from the next start.
bool Adc::set_input(unsigned channel, AnalogInput input) {
  if (channel >= kChannels) return false;
  inputs_[channel] = std::move(input);
  return true;
}

std::uint32_t Adc::code_of(std::uint32_t microvolts) {
  // The product is taken in 64 bits because 32 would overflow from about 4.19 V. 1,650,000 µV
  // gives 512; 3,300,000 µV gives 1024, which the clamp brings to 1023.
  const std::uint64_t code = std::uint64_t{microvolts} * (kFullScale + 1) / kVddaMicrovolts;
  return code > kFullScale ? kFullScale : static_cast<std::uint32_t>(code);
}

// Built from the result registers on demand, so there is no stored copy to keep in step. DONE
// flags land in bits 7:0, OVERRUN flags in bits 15:8. An OVERRUN raises no interrupt by itself.
std::uint32_t Adc::status() const {
  std::uint32_t done = 0;
  std::uint32_t overrun = 0;
  for (unsigned n = 0; n < kChannels; ++n) {
    if (dr_[n] & DONE) done |= 1u << n;
    if (dr_[n] & OVERRUN) overrun |= 1u << n;
  }
  const bool adint = (done & inten_ & kSelMask) != 0 || ((inten_ & ADGINTEN) && (gdr_ & DONE));
  return done | overrun << 8 | (adint ? ADINT : 0);
}

// Passes on changes of level only; calling it when nothing has changed has no effect.
void Adc::update_interrupt() {
  const bool asserted = (status() & ADINT) != 0;
  if (asserted == interrupting_) return;
  interrupting_ = asserted;
  interrupt.set(asserted);
}

std::optional<std::uint32_t> Adc::peek(std::uint32_t offset) const {
  switch (offset) {
    case AD0CR:
      return cr_;
    case AD0GDR:
      return gdr_;
    case AD0INTEN:
      return inten_;
    case AD0STAT:
      return status();
    default:
      break;
  }
  if (offset >= AD0DR0 && offset < AD0DR0 + 4 * kChannels && offset % 4 == 0) {
    return dr_[(offset - AD0DR0) / 4];
  }
  return std::nullopt;
}

std::optional<std::uint32_t> Adc::read(std::uint32_t offset) {
  // The value is taken before the flags are cleared, so the reader still sees the DONE and OVERRUN
  // that this read removes. An offset peek() refuses, such as a misaligned one, ends here, which
  // is why the range test below needs no alignment check.
  const std::optional<std::uint32_t> value = peek(offset);
  if (!value) return value;
  // Tables 306 and 308: reading a result register clears its DONE and OVERRUN.
  if (offset == AD0GDR) {
    gdr_ &= ~(DONE | OVERRUN);
  } else if (offset >= AD0DR0 && offset < AD0STAT) {
    dr_[(offset - AD0DR0) / 4] &= ~(DONE | OVERRUN);
  } else {
    return value;
  }
  update_interrupt();
  return value;
}

// Must agree with the clearing in read(): a register that gains a read effect there needs a case
// here too.
bool Adc::read_has_side_effect(std::uint32_t offset) const {
  if (offset == AD0GDR) return (gdr_ & (DONE | OVERRUN)) != 0;
  if (offset >= AD0DR0 && offset < AD0STAT && offset % 4 == 0) {
    return (dr_[(offset - AD0DR0) / 4] & (DONE | OVERRUN)) != 0;
  }
  return false;
}

bool Adc::write(std::uint32_t offset, std::uint32_t value) {
  switch (offset) {
    case AD0CR:
      write_control(value);
      return true;
    case AD0INTEN:
      inten_ = value & kIntenBits;
      // Enabling a channel whose DONE is already set raises the interrupt at once.
      update_interrupt();
      return true;
    case AD0STAT:
      report(Severity::Violation, "AD0STAT is read-only");
      return true;
    case AD0GDR:
      report(Severity::Note, "AD0GDR written: ignored");
      return true;
    default:
      break;
  }
  if (offset >= AD0DR0 && offset < AD0STAT && offset % 4 == 0) {
    report(Severity::Note, "AD0DR" + std::to_string((offset - AD0DR0) / 4) + " written: ignored");
    return true;
  }
  return false;
}

void Adc::write_control(std::uint32_t value) {
  if ((value & ~kControlBits) != 0) {
    report(Severity::Violation,
           "AD0CR written with reserved bits " + hex(value & ~kControlBits, 8) + " set");
  }
  // Stored before anything starts, since start() and next_burst_conversion() take CLKDIV, BURST,
  // CLKS and SEL from cr_.
  cr_ = value & kControlBits;
  gdr_ &= ~DONE;  // Table 306: DONE clears when AD0CR is written
  const std::uint32_t start_field = start_of(cr_);
  if ((cr_ & BURST) != 0) {
    if (start_field != 0) {
      report(Severity::Violation, "AD0CR START " + std::to_string(start_field) +
                                      " with BURST set: nothing starts (Table 305: START "
                                      "must be 000 in burst mode)");
    } else if (!converting_) {
      // With a conversion already running, nothing is started here: finish() sees BURST in cr_ and
      // goes on with the SEL then in force.
      next_burst_conversion(std::nullopt);
    }
  } else if (start_field == kStartNow) {
    software_start(cr_ & kSelMask);
  } else if (start_field != 0) {
    // Indexed by the START value. The first two entries are never shown, as 0 and 1 are handled
    // above, and the 3-bit field cannot pass 7.
    static constexpr std::string_view kSources[] = {"",
                                                    "",
                                                    "an edge on PIO0_2",
                                                    "an edge on PIO1_5",
                                                    "CT32B0_MAT0",
                                                    "CT32B0_MAT1",
                                                    "CT16B0_MAT0",
                                                    "CT16B0_MAT1"};
    report(Severity::Unimplemented, "AD0CR START " + std::to_string(start_field) + " (on " +
                                        std::string(kSources[start_field]) +
                                        ") is not modelled: no conversion starts");
  }
  update_interrupt();
}

// SEL 0 returns before cancel(), so a conversion under way survives such a write.
void Adc::software_start(std::uint32_t sel) {
  if (sel == 0) {
    report(Severity::Violation,
           "a software start with no channel selected (SEL 0): nothing "
           "is converted");
    return;
  }
  // sel & (sel - 1) removes the lowest set bit, so anything left means several channels: 0x06
  // leaves 0x04, is reported, and channel 1 is converted.
  if ((sel & (sel - 1)) != 0) {
    report(Severity::Violation, "a software start with SEL " + hex(sel, 2) +
                                    ": one channel must be selected (Table 305); the lowest is "
                                    "converted");
  }
  cancel();  // a conversion under way is abandoned for the new one
  start(static_cast<unsigned>(std::countr_zero(sel)), kConversionClocks);
}

// Burst mode scans the selected channels from the lowest upward, channel 0 when none is.
void Adc::next_burst_conversion(std::optional<unsigned> after) {
  std::uint32_t sel = cr_ & kSelMask;
  if (sel == 0) sel = 1;
  // Masks off the channels up to and including the last one; if none is left the scan wraps to the
  // lowest. With SEL 0x05, after channel 0 the mask leaves 0x04, so channel 2 follows; after
  // channel 2 nothing is left and channel 0 comes again.
  const std::uint32_t above = after ? sel & ~((2u << *after) - 1) : sel;
  const std::uint32_t from = above != 0 ? above : sel;
  start(static_cast<unsigned>(std::countr_zero(from)), kConversionClocks - clks_of(cr_));
}

// A refusal for clock or power returns before converting_ and event_ are set, so no event is
// pending and a burst scan ends there. The clock and pin checks merely report, and the conversion
// goes on.
void Adc::start(unsigned channel, unsigned clocks) {
  const Ticks pclk = pclk_ticks();
  if (pclk == 0) {
    report(Severity::Violation,
           "a conversion started with the ADC's clock off: nothing is "
           "converted");
    return;
  }
  if (!powered()) {
    report(Severity::Violation,
           "a conversion started with the ADC powered down (PDRUNCFG "
           "ADC_PD, bit 4, set): nothing is converted");
    return;
  }
  const Ticks clock_period = pclk * (clkdiv_of(cr_) + 1);
  check_clock(clock_period);
  check_pin(channel);
  const bool burst = (cr_ & BURST) != 0;
  // The burst flag and accuracy are fixed here, so a later AD0CR write does not alter how this
  // conversion ends. In burst mode CLKS 0 gives 11 clocks and 10 bits, CLKS 7 gives 4 clocks and 3
  // bits.
  converting_ =
      Conversion{channel, burst ? clocks - 1 : kBits,
                 inputs_[channel].microvolts_at(scheduler_->now()), burst, scheduler_->now()};
  event_ = scheduler_->schedule_in(clocks * clock_period, [this] {
    // Cleared before finish(), which may schedule the next burst conversion and store its id in
    // event_; clearing it afterwards would lose that id and cancel() could not stop the event.
    event_.reset();
    finish();
  });
}

void Adc::check_clock(Ticks clock_period) {
  // The frequency limit as a whole-number test on the period, so exactly 4.5 MHz passes without
  // rounding trouble. start() has already ruled out a PCLK of 0, by which the message divides.
  if (clock_period * kMaxClockHz >= kTicksPerSecond) return;
  const auto ticks_per_second = static_cast<double>(kTicksPerSecond);
  const double pclk_hz = ticks_per_second / static_cast<double>(pclk_ticks());
  report(Severity::Violation,
         "ADC clock " + megahertz(ticks_per_second / static_cast<double>(clock_period)) +
             " (PCLK " + megahertz(pclk_hz) + " / (CLKDIV " + std::to_string(clkdiv_of(cr_)) +
             " + 1)) is above the 4.5 MHz the ADC allows (UM10375 §20.2)");
}

void Adc::check_pin(unsigned channel) {
  const ChannelPin& pin = kPins[channel];
  const std::optional<std::uint32_t> config = pin_config(pin.pin);
  // A pin without an IOCON register cannot be checked and is not reported.
  if (!config) return;
  const std::string input =
      "AD" + std::to_string(channel) + " converted with " + std::string(pin.name);
  if ((*config & 7u) != pin.function) {
    report(Severity::Violation, input + " not given to the ADC (IOCON FUNC " +
                                    std::to_string(*config & 7u) + ", not " +
                                    std::to_string(pin.function) + ")");
  } else if ((*config & kAdMode) != 0) {
    report(Severity::Violation, input + " in digital mode (IOCON ADMODE, bit 7, set)");
  }
}

void Adc::finish() {
  // Copied and cleared first, because the burst restart at the end fills converting_ again.
  const Conversion c = *converting_;
  converting_.reset();
  // Fewer bits in burst mode: the upper ones of the 10-bit result.
  const std::uint32_t code = code_of(c.microvolts) & ~((1u << (kBits - c.bits)) - 1);
  std::uint32_t& dr = dr_[c.channel];
  // Both flags must be read before the registers are overwritten. They can differ: reading AD0DRn
  // clears DONE there but not in AD0GDR.
  const bool lost = c.burst && (dr & DONE) != 0;
  const bool lost_global = c.burst && (gdr_ & DONE) != 0;
  dr = DONE | (lost ? OVERRUN : 0) | code << kResultShift;
  // Code 512 on channel 2 gives 0x82008000 here and 0x80008000 in AD0DR2.
  gdr_ = DONE | (lost_global ? OVERRUN : 0) | c.channel << 24 | code << kResultShift;
  if (entries_ == nullptr) entries_ = &log_->declare(std::make_shared<AdcConversionFormat>());
  entries_->push_back({scheduler_->now(),
                       {c.channel | c.bits << 8, code, c.microvolts,
                        static_cast<std::uint32_t>(scheduler_->now() - c.started)}});
  update_interrupt();
  // START must be 0 as well, so writing a nonzero START with BURST set stops the scan after the
  // current conversion.
  if ((cr_ & BURST) != 0 && start_of(cr_) == 0) next_burst_conversion(c.channel);
}

}  // namespace velmo::sim
