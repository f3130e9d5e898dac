#pragma once
// A plain radix-2 FFT, for building the band-limited step and for measuring spectra.

#include <complex>
#include <vector>

namespace spieluhr {

/// Transforms `a` in place (size a power of two); the inverse divides by the size.
void Fft(std::vector<std::complex<double>>& a, bool inverse);

}  // namespace spieluhr
