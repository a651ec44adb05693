// The first-series main synthesizer. The first local oscillator runs at the
// station frequency plus a first IF chosen by band; one message loads the
// synthesizer's control, reference and divider words and the band register.
// US-version receivers confirm the tuning; models 512 to 522 also switch
// their preselector filters.
#include <cstdint>

#include "link/commands.h"
#include "link/link.h"
#include "record/fixed.h"
#include "record/receiver.h"
#include "tuning/tuning.h"

namespace tess {

namespace {

// Upper edges of the nine bands; the last lies above every frequency a
// receiver accepts.
constexpr double kSeries1BandEdges[9] = {1800000.0,   30000000.0,  50000000.0,
                                         118000000.0, 300000000.0, 513000000.0,
                                         798000000.0, 1106000000.0, 21000000000.0};

// First IF by band: high-side injection up to 798 MHz, low-side above.
constexpr double kSeries1FirstIf[9] = {556325000.0, 556325000.0, 556325000.0,
                                       556325000.0, 556325000.0, 249125000.0,
                                       58075000.0,  -249125000.0, -556325000.0};

// Band-register bits by the model's row (below 512, or 512 and above) and band.
constexpr uint8_t kSeries1BandBits[2][9] = {
    {0x54, 0x54, 0x54, 0x58, 0x58, 0x98, 0xC0, 0x80, 0x40},
    {0x54, 0x54, 0x54, 0x54, 0x58, 0x98, 0xD0, 0x80, 0x40},
};

// The band register's bits 0x01, 0x02 and 0x20 belong to other functions and
// keep the value read back.
constexpr uint8_t kBandRegKeep = 0x23;

// Upper edges of the eight low-range preselector filters (below 118 MHz).
constexpr double kPreselectorEdges[8] = {500000.0,  950000.0,   1800000.0,  3500000.0,
                                         7000000.0, 14000000.0, 30000000.0, 118000000.0};

size_t BandIndexOf(double frequency) {
  for (size_t i = 0; i < 9; ++i) {
    if (kSeries1BandEdges[i] > frequency) return i;
  }
  return 8;  // only for a frequency no receiver accepts (or NaN)
}

// The three preselector control lines for a frequency.
void PreselectorBytes(double frequency, uint8_t out[3]) {
  if (frequency < 118000000.0) {
    unsigned j = 7;
    for (unsigned k = 0; k < 8; ++k) {
      if (kPreselectorEdges[k] > frequency) {
        j = k;
        break;
      }
    }
    out[0] = (j & 1u) != 0 ? cmd::kPreselT : cmd::kPreselU;
    out[1] = (j & 2u) != 0 ? cmd::kPreselR : cmd::kPreselS;
    out[2] = (j & 4u) != 0 ? cmd::kPreselW : cmd::kPreselV;
  } else if (frequency < 798000000.0) {
    out[0] = cmd::kPreselW;
    out[1] = cmd::kPreselR;
    out[2] = cmd::kPreselT;
  } else if (frequency < 1106000000.0) {
    out[0] = cmd::kPreselW;
    out[1] = cmd::kPreselR;
    out[2] = cmd::kPreselU;
  } else {
    out[0] = cmd::kPreselW;
    out[1] = cmd::kPreselS;
    out[2] = cmd::kPreselT;
  }
}

}  // namespace

int16_t TuneSeries1(int16_t handle, double frequencyHz, double* tuned) {
  Receiver* rec = nullptr;
  if (LookupHandle(handle, &rec) == 0) return 0;

  const bool us = (rec->info.features & FEAT_US_VERSION) != 0;
  // Models 306 and 522 carry a second synthesizer for the BFO on the same
  // lines, so each main-synthesizer word is framed by select/deselect; the
  // US versions address the two synthesizers by command instead.
  const bool dual = !us && rec->traits.mainSynthFramed;
  if (tuned != nullptr) *tuned = frequencyHz;
  const size_t cls = rec->traits.bandBitsRow;

  uint8_t bandReg = 0;
  if (!KnownBandRegister(*rec, 0, &bandReg)) {
    uint8_t query = cmd::kReadBandReg0;
    if (Transact(handle, 1, &query, 1, &bandReg) == 0) return 0;
  }

  const size_t band = BandIndexOf(frequencyHz);
  const double firstIf = kSeries1FirstIf[band];
  const double lo = frequencyHz + firstIf;

  uint16_t r = 0;
  uint32_t n = 0;
  const double t =
      MainSynthDividers(static_cast<uint32_t>(rec->referenceHz), rec->mode == kModeFmw, lo, &r, &n) - firstIf;

  const uint16_t refWord = ReferenceWord(r);
  const uint32_t divWord = DividerWord(n);
  uint8_t msg[17];
  int16_t len = 0;
  if (dual) msg[len++] = cmd::kSynthSelect;
  msg[len++] = cmd::kControlWord;
  msg[len++] = kMainSynthControl;
  if (dual) {
    msg[len++] = cmd::kSynthDeselect;
    msg[len++] = cmd::kSynthSelect;
  }
  msg[len++] = cmd::kReferenceWord;
  msg[len++] = LowByte(refWord);
  msg[len++] = HighByte16(refWord);
  if (dual) {
    msg[len++] = cmd::kSynthDeselect;
    msg[len++] = cmd::kSynthSelect;
  }
  msg[len++] = cmd::kDividerWord;
  msg[len++] = LowByte(divWord);
  msg[len++] = LowByte(divWord >> 8);
  msg[len++] = LowByte(divWord >> 16);
  if (dual) msg[len++] = cmd::kSynthDeselect;
  if (us) msg[len++] = cmd::kUsMark;
  msg[len++] = cmd::kBandReg0;
  const uint8_t written = static_cast<uint8_t>((bandReg & kBandRegKeep) | kSeries1BandBits[cls][band]);
  msg[len++] = written;
  if (Transact(handle, len, msg, 0, nullptr) == 0) return 0;
  RememberBandRegister(*rec, 0, written);

  if (us) {
    uint8_t confirm = cmd::kUsConfirm;
    uint8_t answer = 0xFF;
    if (Transact(handle, 1, &confirm, 1, &answer) == 0 || answer != 0) return 0;
  }

  if (rec->traits.preselectors) {
    uint8_t presel[3];
    PreselectorBytes(frequencyHz, presel);
    if (Transact(handle, 3, presel, 0, nullptr) == 0) return 0;
  }

  rec->tunedFrequencyHz = t;
  if (tuned != nullptr) *tuned = t;
  return 1;
}

}  // namespace tess
