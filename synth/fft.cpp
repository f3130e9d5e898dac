/*
 * Computes a discrete Fourier transform in place: the values are put in bit-reversed order, then
 * merged by butterflies of doubling length.
 */
#include "synth/fft.h"

#include <cmath>
#include <numbers>
#include <utility>

namespace spieluhr {

using Complex = std::complex<double>;

void Fft(std::vector<Complex>& a, bool inverse) {
  const std::size_t n = a.size();
  // j counts up with its bits mirrored, so for n = 8 index 1 swaps with 4 and 3 with 6; i < j
  // swaps each pair once.
  for (std::size_t i = 1, j = 0; i < n; ++i) {
    std::size_t bit = n >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) std::swap(a[i], a[j]);
  }
  for (std::size_t len = 2; len <= n; len <<= 1) {
    double angle = 2 * std::numbers::pi / static_cast<double>(len) * (inverse ? 1 : -1);
    Complex step(std::cos(angle), std::sin(angle));
    for (std::size_t i = 0; i < n; i += len) {
      Complex w(1);
      for (std::size_t k = 0; k < len / 2; ++k) {
        Complex u = a[i + k];
        Complex v = a[i + k + len / 2] * w;
        a[i + k] = u + v;
        a[i + k + len / 2] = u - v;
        w *= step;
      }
    }
  }
  if (inverse)
    for (Complex& x : a) x /= static_cast<double>(n);
}

}  // namespace spieluhr
