// The PPMd variant G model: statistics, their update rules, SEE, and the
// coding of one symbol through the range coder.
#include "compress/ppmd_model.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace zid::ppmd {
namespace {

constexpr int kIntBits = 7, kPeriodBits = 7, kTotBits = kIntBits + kPeriodBits;
constexpr int kInterval = 1 << kIntBits, kBinScale = 1 << kTotBits;
constexpr int kMaxFreq = 124;
constexpr int kBinMaxFreq = 128;
// A symbol of the suffix context gains 2 when a longer context codes it,
// up to this frequency.
constexpr int kMaxSuffixFreq = 108;

constexpr uint8_t kExpEscape[16] = {25, 14, 9, 7, 5, 5, 4, 4, 4, 3, 3, 3, 2, 2, 2, 2};
// Initial escape estimates of the binary contexts, one pair (after a miss,
// after a success) for each of the eight classes of the suffix context's
// symbol count.
constexpr uint16_t kInitBinEsc[16] = {0x3CDD, 0x1F3F, 0x59BF, 0x48F3, 0x5FFB, 0x5545, 0x63D1, 0x5D9D,
                                      0x64A1, 0x5ABC, 0x6632, 0x6051, 0x68F6, 0x549B, 0x6BCA, 0x3AB0};

inline int GetMean(int summ) { return (summ + (1 << (kPeriodBits - 2))) >> kPeriodBits; }

inline void SeeUpdate(TPpmdSee& s) {
  if (s.shift < kPeriodBits && --s.count == 0) {
    s.summ = static_cast<uint16_t>(s.summ * 2);
    s.count = static_cast<uint8_t>(3 << s.shift++);
  }
}

inline uint32_t SeeMean(TPpmdSee& s) {
  uint32_t r = s.summ >> s.shift;
  s.summ = static_cast<uint16_t>(s.summ - r);
  return r + (r == 0);
}

inline void SwapStates(TPpmdState* a, TPpmdState* b) { std::swap(*a, *b); }

}  // namespace

TPpmdModel::TPpmdModel(TPpmdSubAllocator& memory) : memory_(memory) {
  // SEE rows by the number of unmasked symbols: one row each for 1..4,
  // rows of two for 5..12, of four for 13..44, of eight above.
  for (int i = 0; i < 256; ++i)
    ns2Indx_[i] = static_cast<uint8_t>(i < 4    ? i
                                       : i < 12 ? 4 + (i - 4) / 2
                                       : i < 44 ? 8 + (i - 12) / 4
                                                : 16 + (i - 44) / 8);
  // Binary context classes by the suffix's symbol count: 1, 2, 3, 4, 5, 6,
  // 7..50, and 51 or more (the order-0 context among them).
  for (int i = 0; i < 256; ++i) ns2BSIndx_[i] = static_cast<uint8_t>(2 * (i < 6 ? i : i < 50 ? 6 : 7));
  dummySee_.shift = kPeriodBits;
  dummySee_.summ = 0;
  dummySee_.count = 64;
}

// The first escape of a symbol: every symbol unmasked, then the escaped
// context's ones masked.
void TPpmdModel::StartMask() { std::memset(charMask_, 0xFF, sizeof charMask_); }

void TPpmdModel::Start(int maxOrder) {
  base_ = memory_.Base();
  maxOrder_ = maxOrder;
  restarts_ = 0;
  Restart();
}

// A fresh model: the order-0 context holds every byte once, and a chain of
// binary contexts stands for a text that started with zero bytes; its
// deepest link is a placeholder for the text still to come.
void TPpmdModel::Restart() {
  memory_.Init();
  TPpmdContext* root = Ctx(memory_.AllocContext());
  root->suffix = 0;
  root->numStats = 255;
  root->flags = 0;
  root->summFreq = 256 + 1;
  uint32_t stats = memory_.AllocUnits(256 / 2);
  root->stats = stats;
  TPpmdState* s = Stats(root);
  for (int i = 0; i < 256; ++i) {
    s[i].symbol = static_cast<uint8_t>(i);
    s[i].freq = 1;
    s[i].successor = 0;
  }
  TPpmdContext* c = root;
  TPpmdState* up = s;
  for (int order = 1; order <= maxOrder_; ++order) {
    TPpmdContext* child = Ctx(memory_.AllocContext());
    child->numStats = 0;
    child->flags = 0;
    child->suffix = Off(c);
    up->successor = Off(child);
    up = child->OneState();
    up->symbol = 0;
    up->freq = 1;
    up->successor = 0;
    c = child;
  }
  c->flags = kPlaceholder;
  maxContext_ = c;
  minContext_ = medContext_ = Suffix(c);
  foundState_ = up;
  orderFall_ = 1;
  initRunLength_ = -(maxOrder_ < 12 ? maxOrder_ : 12) - 1;
  runLength_ = initRunLength_;
  prevSuccess_ = 0;
  numMasked_ = 0;
  initEsc_ = 0;

  for (int i = 0; i < kBinRows; ++i)
    for (int k = 0; k < kBinColumns; ++k) binSumm_[i][k] = static_cast<uint16_t>(kBinScale - kInitBinEsc[k] / (i + 2));
  for (int i = 0; i < kSeeRows; ++i)
    for (int k = 0; k < kSeeColumns; ++k) {
      see_[i][k].shift = kPeriodBits - 4;
      see_[i][k].summ = static_cast<uint16_t>((4 * i + 10) << see_[i][k].shift);
      see_[i][k].count = 3;
    }
}

uint16_t& TPpmdModel::BinProbability(TPpmdContext* c) {
  TPpmdState* rs = c->OneState();
  return binSumm_[rs->freq - 1][prevSuccess_ + ns2BSIndx_[Suffix(c)->numStats]];
}

TPpmdSee* TPpmdModel::MakeEscFreq(TPpmdContext* c, uint32_t& escFreq) {
  int count = c->numStats + 1;
  if (c->numStats == 255) {
    escFreq = 1;
    return &dummySee_;
  }
  int nonMasked = count - numMasked_;
  TPpmdSee* see = see_[ns2Indx_[nonMasked - 1]] + (nonMasked < Suffix(c)->numStats + 1 - count) +
                  2 * (c->summFreq < 11 * count) + 4 * (numMasked_ > nonMasked);
  escFreq = SeeMean(*see);
  return see;
}

void TPpmdModel::BinFound(TPpmdContext* c, uint16_t& bs) {
  TPpmdState* rs = c->OneState();
  foundState_ = rs;
  rs->freq = static_cast<uint8_t>(rs->freq + (rs->freq < kBinMaxFreq));
  bs = static_cast<uint16_t>(bs + kInterval - GetMean(bs));
  prevSuccess_ = 1;
  ++runLength_;
}

void TPpmdModel::BinEscape(TPpmdContext* c, uint16_t& bs) {
  TPpmdState* rs = c->OneState();
  bs = static_cast<uint16_t>(bs - GetMean(bs));
  initEsc_ = kExpEscape[bs >> 10];
  numMasked_ = 1;
  StartMask();
  charMask_[rs->symbol] = 0;
  prevSuccess_ = 0;
  foundState_ = nullptr;
}

void TPpmdModel::FirstFound(TPpmdContext* c, TPpmdState* s) {
  prevSuccess_ = (2 * s->freq > c->summFreq);
  runLength_ += prevSuccess_;
  foundState_ = s;
  s->freq = static_cast<uint8_t>(s->freq + 4);
  c->summFreq = static_cast<uint16_t>(c->summFreq + 4);
  if (s->freq > kMaxFreq) [[unlikely]]
    Rescale(c);
}

void TPpmdModel::Update1(TPpmdContext* c, TPpmdState* s) {
  foundState_ = s;
  s->freq = static_cast<uint8_t>(s->freq + 4);
  c->summFreq = static_cast<uint16_t>(c->summFreq + 4);
  if (s[0].freq > s[-1].freq) {
    SwapStates(&s[0], &s[-1]);
    foundState_ = --s;
    if (s->freq > kMaxFreq) [[unlikely]]
      Rescale(c);
  }
}

void TPpmdModel::Update2(TPpmdContext* c, TPpmdState* s) {
  foundState_ = s;
  s->freq = static_cast<uint8_t>(s->freq + 4);
  c->summFreq = static_cast<uint16_t>(c->summFreq + 4);
  if (s->freq > kMaxFreq) [[unlikely]]
    Rescale(c);
  runLength_ = initRunLength_;
}

// Escape from a full context: every symbol of it is masked for the shorter
// contexts.
void TPpmdModel::MaskFrom(TPpmdContext* c, TPpmdState* last) {
  numMasked_ = c->numStats + 1;
  TPpmdState* s = Stats(c);
  StartMask();
  for (TPpmdState* p = s; p <= last; ++p) charMask_[p->symbol] = 0;
  foundState_ = nullptr;
}

void TPpmdModel::EncodeBin(TPpmdContext* c, int symbol, TPpmdRangeEncoder& coder) {
  uint16_t& bs = BinProbability(c);
  coder.SetShiftScale(kTotBits);
  TPpmdState* rs = c->OneState();
  if (rs->symbol == symbol) {
    coder.Encode(0, bs);
    BinFound(c, bs);
  } else {
    coder.Encode(bs, kBinScale);
    BinEscape(c, bs);
  }
}

bool TPpmdModel::DecodeBin(TPpmdContext* c, TPpmdRangeDecoder& coder) {
  uint16_t& bs = BinProbability(c);
  coder.SetShiftScale(kTotBits);
  if (!coder.Below(kBinScale)) return false;
  if (coder.Below(bs)) {
    coder.RemoveSubrange(0, bs);
    BinFound(c, bs);
  } else {
    coder.RemoveSubrange(bs, kBinScale);
    BinEscape(c, bs);
  }
  return true;
}

void TPpmdModel::EncodeSymbol1(TPpmdContext* c, int symbol, TPpmdRangeEncoder& coder) {
  const uint32_t scale = c->summFreq;
  coder.SetScale(scale);
  TPpmdState* s = Stats(c);
  if (s->symbol == symbol) {
    coder.Encode(0, s->freq);
    FirstFound(c, s);
    return;
  }
  prevSuccess_ = 0;
  uint32_t low = s->freq;
  for (int i = c->numStats; i > 0; --i) {
    ++s;
    if (s->symbol == symbol) {
      coder.Encode(low, low + s->freq);
      Update1(c, s);
      return;
    }
    low += s->freq;
  }
  coder.Encode(low, scale);
  MaskFrom(c, s);
}

bool TPpmdModel::DecodeSymbol1(TPpmdContext* c, TPpmdRangeDecoder& coder) {
  TPpmdState* s = Stats(c);
  uint32_t scale = c->summFreq;
  coder.SetScale(scale);
  if (!coder.Below(scale)) return false;
  uint32_t high = s->freq;
  if (coder.Below(high)) {
    coder.RemoveSubrange(0, high);
    FirstFound(c, s);
    return true;
  }
  prevSuccess_ = 0;
  for (int i = c->numStats; i > 0; --i) {
    ++s;
    if (coder.Below(high += s->freq)) {
      coder.RemoveSubrange(high - s->freq, high);
      Update1(c, s);
      return true;
    }
  }
  coder.RemoveSubrange(high, scale);
  MaskFrom(c, s);
  return true;
}

// The masked contexts' symbol walks: n unmasked symbols are taken from the
// front of the list, the masked ones among them passed over without a
// branch (their frequency and'ed with a mask of 0), since which are masked
// cannot be foretold. The walk ends after the n-th unmasked symbol, and a
// context holds at least n of them (the masked ones are those of the longer
// contexts), so it stays inside the list.
void TPpmdModel::EncodeSymbol2(TPpmdContext* c, int symbol, TPpmdRangeEncoder& coder) {
  uint32_t escFreq = 0;
  TPpmdSee* see = MakeEscFreq(c, escFreq);
  TPpmdState* s = Stats(c);
  uint32_t sum = 0;
  int n = c->numStats + 1 - numMasked_;
  do {
    const unsigned symbolHere = s->symbol;
    const uint32_t mask = charMask_[symbolHere];
    // A masked symbol is never the one coded (it was in a longer context).
    if (static_cast<int>(symbolHere) == symbol) {
      // Found: the rest of the walk only sums.
      const uint32_t low = sum;
      TPpmdState* const found = s;
      sum += s->freq;
      while (--n > 0) {
        const uint32_t m = charMask_[(++s)->symbol];
        sum += s->freq & m;
        n += static_cast<int>(~m & 1);
      }
      coder.SetScale(sum + escFreq);
      coder.Encode(low, low + found->freq);
      SeeUpdate(*see);
      Update2(c, found);
      return;
    }
    sum += s->freq & mask;
    charMask_[symbolHere] = 0;
    n -= static_cast<int>(mask & 1);
    ++s;
  } while (n > 0);
  coder.SetScale(sum + escFreq);
  coder.Encode(sum, sum + escFreq);
  see->summ = static_cast<uint16_t>(see->summ + sum + escFreq);
  numMasked_ = c->numStats + 1;
  foundState_ = nullptr;
}

bool TPpmdModel::DecodeSymbol2(TPpmdContext* c, TPpmdRangeDecoder& coder) {
  uint32_t escFreq = 0;
  TPpmdSee* see = MakeEscFreq(c, escFreq);
  TPpmdState* const first = Stats(c);
  uint32_t sum = 0;
  int n = c->numStats + 1 - numMasked_;
  TPpmdState* s = first;
  do {
    const uint32_t mask = charMask_[s->symbol];
    sum += s->freq & mask;
    n -= static_cast<int>(mask & 1);
    ++s;
  } while (n > 0);
  TPpmdState* const end = s;
  uint32_t scale = sum + escFreq;
  coder.SetScale(scale);
  if (!coder.Below(scale)) return false;
  if (coder.Below(sum)) {
    // The first state whose running sum passes the code's count: an
    // unmasked one, as a masked one adds nothing; the count being below sum
    // keeps it before end.
    uint32_t high = 0;
    for (s = first;; ++s) {
      high += s->freq & charMask_[s->symbol];
      if (coder.Below(high)) break;
    }
    coder.RemoveSubrange(high - s->freq, high);
    SeeUpdate(*see);
    Update2(c, s);
    return true;
  }
  coder.RemoveSubrange(sum, scale);
  for (s = first; s != end; ++s) charMask_[s->symbol] = 0;
  see->summ = static_cast<uint16_t>(see->summ + scale);
  numMasked_ = c->numStats + 1;
  foundState_ = nullptr;
  return true;
}

void TPpmdModel::Rescale(TPpmdContext* c) {
  int oldNS = c->numStats, i = c->numStats;
  TPpmdState* stats = Stats(c);
  TPpmdState* p = foundState_;
  for (; p != stats; --p) SwapStates(&p[0], &p[-1]);
  stats->freq = static_cast<uint8_t>(stats->freq + 4);
  c->summFreq = static_cast<uint16_t>(c->summFreq + 4);
  int escFreq = c->summFreq - p->freq;
  int adder = orderFall_ != 0;
  p->freq = static_cast<uint8_t>((p->freq + adder) >> 1);
  int summ = p->freq;
  do {
    escFreq -= (++p)->freq;
    p->freq = static_cast<uint8_t>((p->freq + adder) >> 1);
    summ += p->freq;
    if (p[0].freq > p[-1].freq) {
      TPpmdState tmp = *p;
      TPpmdState* p1 = p;
      do {
        p1[0] = p1[-1];
      } while (--p1 != stats && tmp.freq > p1[-1].freq);
      *p1 = tmp;
    }
  } while (--i);
  if (p->freq == 0) {
    do {
      ++i;
    } while ((--p)->freq == 0);
    escFreq += i;
    c->numStats = static_cast<uint8_t>(c->numStats - i);
    if (c->numStats == 0) {
      TPpmdState tmp = *stats;
      do {
        tmp.freq = static_cast<uint8_t>(tmp.freq - (tmp.freq >> 1));
        escFreq >>= 1;
      } while (escFreq > 1);
      memory_.FreeUnits(c->stats, (oldNS + 2) >> 1);
      *(foundState_ = c->OneState()) = tmp;
      return;
    }
  }
  escFreq -= escFreq >> 1;
  c->summFreq = static_cast<uint16_t>(summ + escFreq);
  int n0 = (oldNS + 2) >> 1, n1 = (c->numStats + 2) >> 1;
  if (n0 != n1) c->stats = memory_.ShrinkUnits(c->stats, n0, n1);
  foundState_ = Stats(c);
}

// Builds the contexts that the found state's placeholder stands for, one for
// each state (the found one unless skip, then those of the suffix contexts)
// that still leads to that placeholder, shortest first; s1 is the found
// symbol's state in the suffix context when the caller has it. With reuse the
// placeholder's own unit becomes the longest of them. Nullptr when memory
// runs out.
TPpmdContext* TPpmdModel::CreateSuccessors(bool skip, TPpmdState* s1, bool reuse) {
  TPpmdContext* c = minContext_;
  const uint32_t upBranch = foundState_->successor;
  TPpmdState* ps[kMaxModelOrder];
  int numPs = 0;
  if (!skip) {
    ps[numPs++] = foundState_;
    if (c->suffix == 0) goto noLoop;
  }
  {
    TPpmdState* s = nullptr;
    if (s1) {
      s = s1;
      c = Suffix(c);
      goto loopEntry;
    }
    do {
      c = Suffix(c);
      Prefetch(c->suffix);
      if (c->numStats != 0) {
        s = Stats(c);
        while (s->symbol != foundState_->symbol) ++s;
      } else {
        s = c->OneState();
      }
    loopEntry:
      if (s->successor != upBranch) {
        c = Ctx(s->successor);
        break;
      }
      ps[numPs++] = s;
    } while (c->suffix != 0);
  }
noLoop:
  if (numPs == 0) return c;
  TPpmdState up = *Ctx(upBranch)->OneState();
  if (c->numStats != 0) {
    TPpmdState* s = Stats(c);
    while (s->symbol != up.symbol) ++s;
    uint32_t cf = s->freq - 1;
    uint32_t s0 = c->summFreq - (c->numStats + 1) - cf;
    up.freq = static_cast<uint8_t>(1 + ((2 * cf <= s0) ? (5 * cf > s0) : ((2 * cf + 3 * s0 - 1) / (2 * s0))));
  } else {
    up.freq = c->OneState()->freq;
  }
  do {
    uint32_t offset = reuse && numPs == 1 ? upBranch : memory_.AllocContext();
    if (offset == 0) [[unlikely]]
      return nullptr;
    TPpmdContext* child = Ctx(offset);
    child->numStats = 0;
    child->flags = 0;
    *child->OneState() = up;
    child->suffix = Off(c);
    ps[--numPs]->successor = offset;
    c = child;
  } while (numPs != 0);
  return c;
}

void TPpmdModel::UpdateModel() {
  TPpmdState fs = *foundState_;
  TPpmdState* p = nullptr;
  if (fs.freq < kMaxFreq / 4 && minContext_->suffix != 0) {
    // The suffix context's copy of the symbol is updated too (moved up past
    // a neighbour it equals, and gains), except at the top order when it
    // already leads to a built context: that context is then taken as the
    // successor as it is, and the suffix is left untouched.
    TPpmdContext* pc = Suffix(minContext_);
    p = pc->numStats != 0 ? Stats(pc) : pc->OneState();
    while (p->symbol != fs.symbol) ++p;
    Prefetch(p->successor);
    if (orderFall_ != 0 || !IsBuilt(p->successor)) {
      if (pc->numStats == 0) {
        p->freq = static_cast<uint8_t>(p->freq + (p->freq < 32));
      } else {
        if (p != Stats(pc) && p[0].freq >= p[-1].freq) {
          SwapStates(&p[0], &p[-1]);
          --p;
        }
        if (p->freq < kMaxSuffixFreq) {
          p->freq = static_cast<uint8_t>(p->freq + 2);
          pc->summFreq = static_cast<uint16_t>(pc->summFreq + 2);
        }
      }
    }
  }
  if (orderFall_ == 0) {
    TPpmdContext* c = CreateSuccessors(true, p, true);
    if (!c) [[unlikely]]
      goto restart;
    foundState_->successor = Off(c);
    minContext_ = medContext_ = maxContext_ = c;
    return;
  }
  {
    if (fs.successor != 0) --orderFall_;
    // The text goes on: a new placeholder for what follows while the model
    // stays below the top order, and the symbol written into the
    // placeholder the model stands in, if any.
    uint32_t successor = fs.successor;
    if (orderFall_ != 0) {
      successor = memory_.AllocContext();
      if (successor == 0) [[unlikely]]
        goto restart;
      TPpmdContext* next = Ctx(successor);
      next->numStats = 0;
      next->flags = kPlaceholder;
      next->OneState()->symbol = 0;
      next->OneState()->freq = 1;
      next->OneState()->successor = 0;
    }
    if (IsPlaceholder(maxContext_)) {
      maxContext_->OneState()->symbol = fs.symbol;
      maxContext_->OneState()->successor = successor;
    }
    if (fs.successor == 0) {
      foundState_->successor = successor;
      fs.successor = Off(minContext_);
    } else if (IsPlaceholder(Ctx(fs.successor))) {
      TPpmdContext* c = CreateSuccessors(false, p, orderFall_ == 0);
      if (!c) [[unlikely]]
        goto restart;
      fs.successor = Off(c);
      if (orderFall_ == 0) successor = fs.successor;
    } else {
      // The next symbol is coded there: its list is asked for while the
      // symbol is added to the longer contexts.
      const TPpmdContext* next = Ctx(fs.successor);
      if (next->numStats != 0) Prefetch(next->stats);
    }
    const uint32_t ns = minContext_->numStats + 1;
    const uint32_t s0 = minContext_->summFreq - ns - (fs.freq - 1);
    for (TPpmdContext* pc = medContext_; pc != minContext_; pc = Suffix(pc)) {
      uint32_t ns1 = pc->numStats + 1;
      if (ns1 != 1) {
        if ((ns1 & 1) == 0) {
          uint32_t stats = memory_.ExpandUnits(pc->stats, ns1 >> 1);
          if (!stats) [[unlikely]]
            goto restart;
          pc->stats = stats;
        }
        pc->summFreq =
            static_cast<uint16_t>(pc->summFreq + (2 * ns1 < ns) + 2 * ((4 * ns1 <= ns) & (pc->summFreq <= 8 * ns1)));
      } else {
        uint32_t stats = memory_.AllocUnits(1);
        if (!stats) [[unlikely]]
          goto restart;
        TPpmdState* q = At<TPpmdState>(stats);
        *q = *pc->OneState();
        pc->stats = stats;
        if (q->freq < kMaxFreq / 4 - 1) q->freq = static_cast<uint8_t>(q->freq * 2);
        else q->freq = kMaxFreq - 4;
        pc->summFreq = static_cast<uint16_t>(q->freq + initEsc_ + (ns > 3));
      }
      uint32_t cf = 2 * fs.freq * (pc->summFreq + 6);
      uint32_t sf = s0 + pc->summFreq;
      if (cf < 6 * sf) {
        cf = 1 + (cf > sf) + (cf >= 4 * sf);
        pc->summFreq = static_cast<uint16_t>(pc->summFreq + 3);
      } else {
        cf = 4 + (cf >= 9 * sf) + (cf >= 12 * sf) + (cf >= 15 * sf);
        pc->summFreq = static_cast<uint16_t>(pc->summFreq + cf);
      }
      TPpmdState* q = Stats(pc) + ns1;
      q->successor = successor;
      q->symbol = fs.symbol;
      q->freq = static_cast<uint8_t>(cf);
      pc->numStats = static_cast<uint8_t>(ns1);
    }
    medContext_ = minContext_ = Ctx(fs.successor);
    maxContext_ = orderFall_ != 0 ? Ctx(successor) : minContext_;
    return;
  }
restart:
  ++restarts_;
  Restart();
}

void TPpmdModel::NextContext() {
  if (orderFall_ == 0 && IsBuilt(foundState_->successor)) {
    minContext_ = medContext_ = maxContext_ = Ctx(foundState_->successor);
  } else {
    UpdateModel();
  }
}

bool TPpmdModel::EscapeToSuffix() {
  do {
    ++orderFall_;
    if (minContext_->suffix == 0) return false;
    minContext_ = Suffix(minContext_);
  } while (minContext_->numStats + 1 == numMasked_);
  Prefetch(minContext_->suffix);
  return true;
}

// Both coding loops work on a copy of the coder, a local whose address goes
// nowhere else: stores into the model's heap are then known not to touch
// it, and its low and range stay in registers.
void TPpmdModel::Encode(TPpmdRangeEncoder& coder, const uint8_t* data, size_t length, int maxOrder) {
  Start(maxOrder);
  TPpmdRangeEncoder local = coder;
  [&] {
    for (size_t pos = 0;; ++pos) {
      const int symbol = pos < length ? data[pos] : -1;
      Prefetch(minContext_->suffix);
      if (minContext_->numStats != 0) EncodeSymbol1(minContext_, symbol, local);
      else EncodeBin(minContext_, symbol, local);
      while (!foundState_) {
        if (!EscapeToSuffix()) return;
        EncodeSymbol2(minContext_, symbol, local);
      }
      Prefetch(foundState_->successor);
      NextContext();
    }
  }();
  coder = local;
}

namespace {

// The decoder's output: bytes stored straight into the vector, which grows
// by doubling up to the limit and is cut to what was written at the end.
class TDecodedBytes {
 public:
  TDecodedBytes(std::vector<uint8_t>& out, size_t limit) : out_(out), limit_(limit) {
    const size_t used = out_.size();
    out_.resize(std::min(limit_, std::max(out_.capacity(), used + 4096)));
    next_ = out_.data() + used;
    end_ = out_.data() + out_.size();
  }
  ~TDecodedBytes() { out_.resize(static_cast<size_t>(next_ - out_.data())); }
  TDecodedBytes(const TDecodedBytes&) = delete;
  TDecodedBytes& operator=(const TDecodedBytes&) = delete;

  // False when the byte would pass the limit.
  bool Put(uint8_t b) {
    if (__builtin_expect(next_ == end_, 0) && !Grow()) return false;
    *next_++ = b;
    return true;
  }

 private:
  bool Grow() {
    const size_t used = static_cast<size_t>(next_ - out_.data());
    if (used >= limit_) return false;
    out_.resize(std::min(limit_, std::max<size_t>(2 * used, 4096)));
    next_ = out_.data() + used;
    end_ = out_.data() + out_.size();
    return true;
  }

  std::vector<uint8_t>& out_;
  const size_t limit_;
  uint8_t* next_ = nullptr;
  uint8_t* end_ = nullptr;
};

}  // namespace

bool TPpmdModel::Decode(TPpmdRangeDecoder& coder, std::vector<uint8_t>& out, size_t limit, int maxOrder) {
  Start(maxOrder);
  TDecodedBytes decoded(out, limit);
  TPpmdRangeDecoder local = coder;
  const bool ok = [&] {
    for (;;) {
      Prefetch(minContext_->suffix);
      bool found = minContext_->numStats != 0 ? DecodeSymbol1(minContext_, local) : DecodeBin(minContext_, local);
      if (!found || local.Overran()) return false;
      while (!foundState_) {
        if (!EscapeToSuffix()) return true;
        if (!DecodeSymbol2(minContext_, local) || local.Overran()) return false;
      }
      Prefetch(foundState_->successor);
      if (!decoded.Put(foundState_->symbol)) return false;
      NextContext();
    }
  }();
  coder = local;
  return ok;
}

}  // namespace zid::ppmd
