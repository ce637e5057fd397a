// Exchange points of a run split over several processes. The solvers sit below the layer that
// owns the sub-domains and the messages, so they call the exchanges through this record, which
// the driver fills when the run has more than one process. Empty hooks (one process) make every
// call a no-op: a single-process run computes exactly as without it.
//
// Element arrays are 1-based with `perElement` values per element, the components innermost
// (value c of element e at [(e - 1) * perElement + c] from the array's first element, i.e. the
// pointer passed is the address of element 1's first value). An exchange returns with every halo
// element holding its owner's current values; every process must reach it at the same point.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <vector>

struct ExchangeHooks {
  std::function<void(double* first, int perElement)> elements;
  std::function<void(std::int32_t* first, int perElement)> elementsInt;
  // Several 1-based element arrays (entry 0 the dummy) in one message per neighbour.
  std::function<void(double* const* arrays, int count)> elementArrays;
  // One 1-based integer array and several double ones in one message per neighbour.
  std::function<void(std::int32_t* flags, double* const* arrays, int count)> flagsAndArrays;
  // The same in two halves, so that work can run while the messages travel: `begin` sends the
  // values of the elements other processes receive (they must be final) and posts the receives;
  // `finish` waits for the neighbours' values and writes them into the halo. Nothing may write
  // the arrays' halo elements or the sent elements in between; the arrays must stay in place.
  std::function<void(std::int32_t* flags, double* const* arrays, int count)> beginFlagsAndArrays;
  std::function<void()> finish;
  // The internal elements that some other process receives (increasing local numbers).
  std::function<std::vector<std::int32_t>()> sentElements;
  // Reductions over all processes.
  std::function<double(double)> minimum, maximum, sum;
  std::function<std::int64_t(std::int64_t)> maximumInt, sumInt;
  // `count` values from every process, rank after rank.
  std::function<std::vector<double>(const double* mine, int count)> gather;
};
extern ExchangeHooks g_exchange;

// The halo values of a 1-based element array (entry 0 the dummy) from their owners.
inline void ExchangeElementHalo(double* array, int perElement = 1) {
  if (g_exchange.elements) g_exchange.elements(array + perElement, perElement);
}
inline void ExchangeElementHalo(std::int32_t* array, int perElement = 1) {
  if (g_exchange.elementsInt) g_exchange.elementsInt(array + perElement, perElement);
}
// The halo values of several 1-based element arrays at once (one message per neighbour).
inline void ExchangeElementHalo(std::initializer_list<double*> arrays) {
  if (g_exchange.elementArrays) g_exchange.elementArrays(arrays.begin(), static_cast<int>(arrays.size()));
}
// An integer element array (the wet states) and double ones in one message per neighbour.
inline void ExchangeElementHalo(std::int32_t* flags, std::initializer_list<double*> arrays) {
  if (g_exchange.flagsAndArrays) {
    g_exchange.flagsAndArrays(flags, arrays.begin(), static_cast<int>(arrays.size()));
  } else {
    ExchangeElementHalo(flags);
    ExchangeElementHalo(arrays);
  }
}
// An exchange as ExchangeElementHalo(flags, arrays) in two halves (see ExchangeHooks::begin...):
// without the split hooks the whole exchange happens at the start and the finish does nothing.
inline void BeginElementHalo(std::int32_t* flags, std::initializer_list<double*> arrays) {
  if (g_exchange.beginFlagsAndArrays) {
    g_exchange.beginFlagsAndArrays(flags, arrays.begin(), static_cast<int>(arrays.size()));
  } else {
    ExchangeElementHalo(flags, arrays);
  }
}
inline void FinishElementHalo() {
  if (g_exchange.beginFlagsAndArrays && g_exchange.finish) g_exchange.finish();
}
// The internal elements other processes receive (none on one process).
inline std::vector<std::int32_t> SentElements() {
  return g_exchange.sentElements ? g_exchange.sentElements() : std::vector<std::int32_t>{};
}
// The minimum over all processes; a NaN on any process gives NaN (a failed step is not dropped).
inline double GlobalMinimum(double value) { return g_exchange.minimum ? g_exchange.minimum(value) : value; }
inline double GlobalMaximum(double value) { return g_exchange.maximum ? g_exchange.maximum(value) : value; }
inline double GlobalSum(double value) { return g_exchange.sum ? g_exchange.sum(value) : value; }
inline std::int64_t GlobalMaximum(std::int64_t value) {
  return g_exchange.maximumInt ? g_exchange.maximumInt(value) : value;
}
inline std::int64_t GlobalSum(std::int64_t value) { return g_exchange.sumInt ? g_exchange.sumInt(value) : value; }
// `count` values of every process, rank after rank, on every process (one process: its own).
inline std::vector<double> GlobalGather(const double* mine, int count) {
  return g_exchange.gather ? g_exchange.gather(mine, count) : std::vector<double>(mine, mine + count);
}
