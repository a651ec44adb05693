// Divider search for the main synthesizers: the output is
// referenceHz x N / R, so the wanted ratio target / reference is expanded as
// a continued fraction and the last convergent with a small enough
// denominator is scaled up until the comparison frequency referenceHz / R
// is low enough for the loop filter.
#include <cmath>

#include "record/fixed.h"
#include "tuning/tuning.h"

namespace tess {

namespace {

// Magnitude of a 32-bit error without overflow at INT32_MIN.
uint32_t Magnitude(int32_t value) {
  uint32_t u = static_cast<uint32_t>(value);
  return value < 0 ? 0u - u : u;
}

double FractionalPart(double value) {
  double whole;
  return std::modf(value, &whole);
}

// The 32-bit error of the pair N / R against targetHz, with the ratio taken
// in double precision first and then multiplied by the reference: the pairs
// the loop produces are compared by exactly this figure.
int32_t PairError(uint32_t targetHz, uint32_t referenceHz, uint16_t r, uint32_t n, double* f) {
  double ratio = r != 0 ? static_cast<double>(n) / r : 0.0;
  double produced = static_cast<double>(referenceHz) * ratio;
  if (f != nullptr) *f = produced;
  return static_cast<int32_t>(TruncToU32(produced + 0.5) - targetHz);
}

// One search. `mayRetry` bounds the nesting to one level: the retry from a
// moved target runs as a plain search without a retry of its own. With the
// bounds the synthesizers pass, the moved target always leads back to a
// convergent within 50 Hz of it, so the plain search is what the retry would
// have done anyway; the bound only keeps arbitrary inputs from recursing.
int32_t Search(uint32_t targetHz, uint32_t referenceHz, uint16_t minR, uint16_t maxR, bool mayRetry,
               uint16_t* rOut, uint32_t* nOut) {
  double x = static_cast<double>(targetHz) / static_cast<double>(referenceHz);

  // Convergents p/q of target / reference; products and sums wrap at 2^32
  // like the 32-bit registers they were kept in.
  uint32_t qPrev = 0, q = 1, pPrev = 1, p = TruncToU32(x);
  double frac = x - std::trunc(x);
  uint32_t backPPrev = pPrev, backP = p, backQPrev = qPrev, backQ = q;

  while (frac > 1e-6 && q < maxR) {
    x = 1.0 / frac;
    uint32_t a = TruncToU32(x);
    backPPrev = pPrev;
    backP = p;
    backQPrev = qPrev;
    backQ = q;
    uint32_t nextQ = qPrev + a * q;
    uint32_t nextP = pPrev + a * p;
    qPrev = q;
    q = nextQ;
    pPrev = p;
    p = nextP;
    frac = x - std::trunc(x);
  }

  // A denominator beyond the bound falls back to the previous convergent;
  // one exactly at the bound is kept.
  if (q > maxR) {
    pPrev = backPPrev;
    p = backP;
    qPrev = backQPrev;
    q = backQ;
  }

  // Smallest multiple of q that reaches minR, summed in a 16-bit register.
  // Within the synthesizers' bounds the sum never wraps. For other inputs it
  // wraps as the register does and usually lands at or above minR later; the
  // multiples of q modulo 2^16 come back to 0 only after every one of them
  // has been tried, so reaching 0 means none reaches minR and the scaling
  // ends with the largest of them instead of going round forever.
  const uint16_t q16 = static_cast<uint16_t>(q);
  uint16_t r = q16;
  uint16_t largest = r;
  while (r < minR) {
    r = static_cast<uint16_t>(r + q16);
    if (r == 0) {
      r = largest;
      break;
    }
    if (r > largest) largest = r;
  }
  uint32_t n = q != 0 ? (p * r) / q : 0;

  double f = 0.0;
  int32_t err = PairError(targetHz, referenceHz, r, n, &f);

  if (Magnitude(err) > 50 && mayRetry) {
    double ratio = r != 0 ? static_cast<double>(n) / r : 0.0;
    // The smallest multiplier that makes i x N / R whole: q itself for
    // q <= 24, none beyond.
    for (uint32_t i = 1; i <= 24; ++i) {
      if (FractionalPart(i * ratio + 1e-10) >= 1e-6) continue;
      int32_t offset = static_cast<int32_t>(50 / i);
      uint16_t r2 = 0;
      uint32_t n2 = 0;
      Search(TruncToU32(f - offset), referenceHz, minR, maxR, false, &r2, &n2);
      int32_t err2 = PairError(targetHz, referenceHz, r2, n2, nullptr);
      if (Magnitude(err2) < Magnitude(err)) {
        r = r2;
        n = n2;
        err = err2;
      }
      break;
    }
  }

  *rOut = r;
  *nOut = n;
  return err;
}

}  // namespace

int16_t FindDividers(uint32_t targetHz, uint32_t referenceHz, uint16_t minR, uint16_t maxR,
                     uint16_t* r, uint32_t* n) {
  uint16_t rLocal = 0;
  uint32_t nLocal = 0;
  int32_t err = referenceHz != 0 ? Search(targetHz, referenceHz, minR, maxR, true, &rLocal, &nLocal) : 0;
  if (r != nullptr) *r = rLocal;
  if (n != nullptr) *n = nLocal;
  return Low16(err);
}

double MainSynthDividers(uint32_t referenceHz, bool wideFm, double loHz, uint16_t* r, uint32_t* n) {
  const uint16_t minR = static_cast<uint16_t>(referenceHz / 20000u);
  if (wideFm) {
    *r = minR;
    *n = TruncToU32(loHz / 20000.0 + 0.5);
  } else {
    FindDividers(TruncToU32(loHz + 0.5), referenceHz, minR, static_cast<uint16_t>(referenceHz / 5000u), r, n);
  }
  // The ratio first, in double precision, then times the reference: the
  // tuned frequency and its error are this figure.
  return (static_cast<double>(*n) / *r) * referenceHz;
}

}  // namespace tess
