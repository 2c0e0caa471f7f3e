// The PPMd variant G model (PPMII): contexts of order 0..MaxOrder built as
// the text is coded, each with its list of symbols and frequencies; binary
// contexts (one symbol) coded through adaptive bit probabilities; contexts
// whose symbols were partly excluded by a longer context (masked contexts)
// coded with an escape frequency from secondary escape estimation (SEE); the
// model restarts from scratch when its sub-allocator runs out of memory.
//
// Contexts are built lazily. Where a longer context has not been built yet, a
// state's successor is a placeholder: a flagged one-unit context whose one
// state holds the symbol that followed there and the next placeholder, so
// the chain of placeholders is the text seen since the model last stood at
// its top order. MaxContext is that chain's current end while the model is
// below the top order (else the deepest context), MedContext the deepest
// built context, MinContext the one the next symbol is coded in. When the
// model reaches the top order again, the placeholder it came through becomes
// the longest of the contexts built from it.
//
// The encoder codes every byte and then the end-of-stream escape (an escape
// out of every context down past order 0); the decoder stops there. Both sides
// must take the same decisions step by step, so every rule here is part of
// the stored format.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "compress/ppmd_range_coder.h"
#include "compress/ppmd_sub_allocator.h"

namespace zid::ppmd {

constexpr int kMaxModelOrder = 64;
// A context's flag: a placeholder for contexts not built yet (see TPpmdModel).
constexpr uint8_t kPlaceholder = 0x10;

#pragma pack(push, 1)
struct __attribute__((may_alias)) TPpmdState {
  uint8_t symbol;
  uint8_t freq;
  uint32_t successor;
};
struct __attribute__((may_alias)) TPpmdContext {
  uint8_t numStats;  // number of symbols - 1
  uint8_t flags;
  uint16_t summFreq;
  uint32_t stats;
  uint32_t suffix;
  // A binary context keeps its one symbol where summFreq and stats lie.
  TPpmdState* OneState() { return reinterpret_cast<TPpmdState*>(&summFreq); }
};
#pragma pack(pop)
static_assert(sizeof(TPpmdState) == 6 && sizeof(TPpmdContext) == kUnitSize);

struct TPpmdSee {
  uint16_t summ;
  uint8_t shift;
  uint8_t count;
};

class TPpmdModel {
 public:
  explicit TPpmdModel(TPpmdSubAllocator& memory);

  // Codes data and the end-of-stream escape with a fresh model of the given
  // order (2..16 in use, up to kMaxModelOrder); the caller flushes.
  void Encode(TPpmdRangeEncoder& coder, const uint8_t* data, size_t length, int maxOrder);

  // Decodes up to the end-of-stream escape into out. False when the output
  // would pass limit bytes or the stream is damaged (a count outside its
  // scale, a read past the input's end).
  bool Decode(TPpmdRangeDecoder& coder, std::vector<uint8_t>& out, size_t limit, int maxOrder);

  // How many times the model ran out of memory and started over.
  int Restarts() const { return restarts_; }

 private:
  // The heap's base, kept here: the allocator hands out offsets from it.
  template <typename T>
  T* At(uint32_t offset) const {
    return reinterpret_cast<T*>(base_ + offset);
  }
  TPpmdContext* Ctx(uint32_t offset) const { return At<TPpmdContext>(offset); }
  TPpmdState* Stats(const TPpmdContext* c) const { return At<TPpmdState>(c->stats); }
  TPpmdContext* Suffix(const TPpmdContext* c) const { return Ctx(c->suffix); }
  uint32_t Off(const void* p) const { return static_cast<uint32_t>(static_cast<const uint8_t*>(p) - base_); }
  // Asks for a context's memory ahead of its use: the model's time goes
  // mostly into waiting for contexts spread over the heap.
  void Prefetch(uint32_t offset) const { __builtin_prefetch(base_ + offset); }
  static bool IsPlaceholder(const TPpmdContext* c) { return c->flags & kPlaceholder; }
  // A successor that is a context already built (not none, not a placeholder).
  bool IsBuilt(uint32_t successor) const { return successor != 0 && !IsPlaceholder(Ctx(successor)); }

  void Start(int maxOrder);
  void Restart();
  void StartMask();

  // The steps of one symbol are put into the coding loops themselves
  // (defined in ppmd_model.cpp, the only caller): a call per step costs
  // more than the step.
  [[gnu::always_inline]] inline uint16_t& BinProbability(TPpmdContext* c);
  [[gnu::always_inline]] inline TPpmdSee* MakeEscFreq(TPpmdContext* c, uint32_t& escFreq);

  [[gnu::always_inline]] inline void EncodeBin(TPpmdContext* c, int symbol, TPpmdRangeEncoder& coder);
  [[gnu::always_inline]] inline void EncodeSymbol1(TPpmdContext* c, int symbol, TPpmdRangeEncoder& coder);
  [[gnu::always_inline]] inline void EncodeSymbol2(TPpmdContext* c, int symbol, TPpmdRangeEncoder& coder);
  [[gnu::always_inline]] inline bool DecodeBin(TPpmdContext* c, TPpmdRangeDecoder& coder);
  [[gnu::always_inline]] inline bool DecodeSymbol1(TPpmdContext* c, TPpmdRangeDecoder& coder);
  [[gnu::always_inline]] inline bool DecodeSymbol2(TPpmdContext* c, TPpmdRangeDecoder& coder);

  [[gnu::always_inline]] inline void BinFound(TPpmdContext* c, uint16_t& bs);
  [[gnu::always_inline]] inline void BinEscape(TPpmdContext* c, uint16_t& bs);
  [[gnu::always_inline]] inline void FirstFound(TPpmdContext* c, TPpmdState* s);
  [[gnu::always_inline]] inline void Update1(TPpmdContext* c, TPpmdState* s);
  [[gnu::always_inline]] inline void Update2(TPpmdContext* c, TPpmdState* s);
  [[gnu::always_inline]] inline void MaskFrom(TPpmdContext* c, TPpmdState* last);
  void Rescale(TPpmdContext* c);
  TPpmdContext* CreateSuccessors(bool skip, TPpmdState* s1, bool reuse);
  void UpdateModel();
  [[gnu::always_inline]] inline void NextContext();
  // After an escape: moves down to the next context with unmasked symbols;
  // false when there is none (the end of the stream).
  [[gnu::always_inline]] inline bool EscapeToSuffix();

  TPpmdSubAllocator& memory_;
  uint8_t* base_ = nullptr;
  TPpmdContext* minContext_ = nullptr;
  TPpmdContext* maxContext_ = nullptr;
  TPpmdContext* medContext_ = nullptr;
  TPpmdState* foundState_ = nullptr;
  int maxOrder_ = 0, orderFall_ = 0, numMasked_ = 0, restarts_ = 0;
  int initEsc_ = 0, prevSuccess_ = 0;
  int32_t runLength_ = 0, initRunLength_ = 0;
  // Within one symbol's escapes: 0 for a symbol of a context escaped from
  // (masked), 0xFF for the others.
  uint8_t charMask_[256] = {};
  uint8_t ns2Indx_[256] = {}, ns2BSIndx_[256] = {};
  static constexpr int kBinRows = 128, kBinColumns = 16, kSeeRows = 43, kSeeColumns = 8;
  uint16_t binSumm_[kBinRows][kBinColumns] = {};
  TPpmdSee see_[kSeeRows][kSeeColumns] = {}, dummySee_ = {};
};

}  // namespace zid::ppmd
