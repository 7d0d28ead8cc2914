/*
 * Designs and runs Butterworth and Chebyshev IIR filters (low-pass, high-pass, band-pass,
 * band-stop) as cascades of sections, with frequencies prewarped through tan(pi f / s). Each
 * create_* call sizes one zero-filled block with new_record and fills in the coefficients; the
 * matching run_* template advances every section's delay lines by one sample per call and then the
 * real-pole section of an odd order. The Chebyshev evaluators also multiply by out_scale. The
 * free_* functions release a design with one std::free. softmax and spike_filter_upward work
 * separately, on plain arrays.
 */
#include "iir_filters.h"

#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <limits>
#include <numbers>

namespace {

constexpr double kPi = std::numbers::pi;
// Three-point stencil: twice the sample minus both neighbours. An isolated peak gives a large
// positive value, and a straight line gives zero.
constexpr double SPIKE_KERNEL[3] = {-1.0, 2.0, -1.0};

// A record and its per-section arrays live in one zero-filled block: the record first, then
// each array of `n` doubles (at least one, so an empty design is not mistaken for a failed
// allocation). One block keeps a filter's whole state on a few neighbouring cache lines, which
// matters when hundreds of channels are filtered in turn. Null when memory runs out.
template <class Record>
Record* new_record(std::initializer_list<double * Record::*> arrays, int sections, int odd) {
    const std::size_t n = sections > 0 ? static_cast<std::size_t>(sections) : 1;
    // Rounds the record size up to whole doubles so the arrays that follow start on a double
    // boundary; with 8-byte doubles a 72-byte record gives head 9 and a 76-byte one gives 10.
    constexpr std::size_t head = (sizeof(Record) + alignof(double) - 1) / alignof(double);
    // calloc zero-fills, so every delay value, every odd_* field and out_scale start at 0 and the
    // first output depends only on the first input.
    auto* block = static_cast<double*>(std::calloc(head + arrays.size() * n, sizeof(double)));
    if (block == nullptr) {
        return nullptr;
    }
    auto* f = reinterpret_cast<Record*>(block);
    double* next = block + head;
    // Each pointer-to-member takes the next slice of n doubles, in list order. For 3 sections and
    // six arrays, gain starts at head, fb1 at head+3, and so on up to z2 at head+15, for head+18
    // doubles in all.
    for (double* Record::*array : arrays) {
        f->*array = next;
        next += n;
    }
    // sections keeps the real count, possibly 0, so the run loops skip the one-slot arrays of an
    // empty design.
    f->sections = sections;
    f->odd = odd;
    return f;
}

// A second-order section needs a gain, two feedback coefficients and three delay values.
template <class Record>
Record* new_low_high(int sections, int odd) {
    return new_record<Record>(
        {&Record::gain, &Record::fb1, &Record::fb2, &Record::z0, &Record::z1, &Record::z2},
        sections, odd);
}

// A fourth-order band section needs a gain, four feedback coefficients and five delay values.
template <class Record>
Record* new_band(int sections, int odd) {
    return new_record<Record>(
        {&Record::gain, &Record::fb1, &Record::fb2, &Record::fb3, &Record::fb4, &Record::z0,
         &Record::z1, &Record::z2, &Record::z3, &Record::z4},
        sections, odd);
}

// The arrays are part of the record's block.
template <class Record>
void free_low_high(Record* f) {
    // One free releases the record and its arrays together because they share the block.
    std::free(f);
}

template <class Record>
void free_band(Record* f) {
    std::free(f);
}

// Order N gives N / 2 pole pairs plus the real pole when N is odd; no sections below order 1.
int pair_count(int N) {
    // Order 5 gives 2 pairs plus the real pole; order 0 or below gives no section and no real
    // pole, so the evaluator returns its input unchanged.
    return N > 0 ? N / 2 : 0;
}
int has_real_pole(int N) {
    return N > 0 && N % 2 == 1 ? 1 : 0;
}

// A band order N designs from the prototype of order N / 2.
int band_prototype_order(int N) {
    // Band order 6 gives prototype 3, hence one fourth-order section plus the odd section; band
    // order 4 gives prototype 2 and one section only.
    return N > 0 ? N / 2 : 0;
}

template <bool High, class Record>
double run_low_high(Record* f, double x) {
    // The section numerator is 1 + 2z^-1 + z^-2 for low-pass and 1 - 2z^-1 + z^-2 for high-pass,
    // putting the zeros at Nyquist or at DC.
    constexpr double middle = High ? -2.0 : 2.0;
    for (int k = 0; k < f->sections; ++k) {
        // Direct form II: the new state is the input plus feedback on the two previous states, and
        // the output applies the numerator to the states and scales by the section gain.
        const double z0 = f->fb1[k] * f->z1[k] + f->fb2[k] * f->z2[k] + x;
        x = f->gain[k] * (z0 + middle * f->z1[k] + f->z2[k]);
        f->z0[k] = z0;
        // z2 must take the old z1 before z1 is overwritten, or both would end up holding z0.
        f->z2[k] = f->z1[k];
        f->z1[k] = z0;
    }
    // The first-order real-pole section, numerator 1 + z^-1 (low-pass) or 1 - z^-1 (high-pass).
    if (f->odd != 0) {
        const double w = f->odd_fb1 * f->odd_z1 + x;
        x = f->odd_gain * (High ? w - f->odd_z1 : w + f->odd_z1);
        f->odd_z1 = w;
    }
    return x;
}

// The recursion of a fourth-order section: the input plus four feedback terms on the previous
// states.
template <class Record>
double feedback(Record* f, int k, double x) {
    return f->fb1[k] * f->z1[k] + f->fb2[k] * f->z2[k] + f->fb3[k] * f->z3[k] +
           f->fb4[k] * f->z4[k] + x;
}

// Shifts the oldest value first, so each state moves one place; the reverse order would copy z0
// into every slot.
template <class Record>
void shift(Record* f, int k, double z0) {
    f->z0[k] = z0;
    f->z4[k] = f->z3[k];
    f->z3[k] = f->z2[k];
    f->z2[k] = f->z1[k];
    f->z1[k] = z0;
}

template <class Record>
double run_band_pass(Record* f, double x) {
    for (int k = 0; k < f->sections; ++k) {
        const double z0 = feedback(f, k, x);
        // The numerator 1 - 2z^-2 + z^-4 equals (1 - z^-2)^2, which puts double zeros at DC and
        // Nyquist.
        x = f->gain[k] * (z0 - 2.0 * f->z2[k] + f->z4[k]);
        shift(f, k, z0);
    }
    if (f->odd != 0) {
        // The odd section's numerator is 1 - z^-2.
        const double w = f->odd_fb1 * f->odd_z1 + f->odd_fb2 * f->odd_z2 + x;
        x = f->odd_gain * (w - f->odd_z2);
        f->odd_z2 = f->odd_z1;
        f->odd_z1 = w;
    }
    return x;
}

template <class Record>
double run_band_stop(Record* f, double x) {
    for (int k = 0; k < f->sections; ++k) {
        const double z0 = feedback(f, k, x);
        // The numerator is (1 - 2a z^-1 + z^-2)^2 = 1 - 4a z^-1 + (4a^2+2) z^-2 - 4a z^-3 + z^-4,
        // with notch1 = 4a and notch2 = 4a^2+2 shared by every section.
        x = f->gain[k] *
            (z0 - f->notch1 * f->z1[k] + f->notch2 * f->z2[k] - f->notch1 * f->z3[k] + f->z4[k]);
        shift(f, k, z0);
    }
    if (f->odd != 0) {
        const double w = f->odd_fb1 * f->odd_z1 + f->odd_fb2 * f->odd_z2 + x;
        // The odd section's numerator is 1 - 2a z^-1 + z^-2.
        x = f->odd_gain * (w - f->odd_notch1 * f->odd_z1 + f->odd_z2);
        f->odd_z2 = f->odd_z1;
        f->odd_z1 = w;
    }
    return x;
}

// Band transform shared by all band designs: the prototype variable becomes
// (1 - 2a z^-1 + z^-2) / (b (1 - z^-2)), which maps f1 and f2 to the prototype's edges -1, +1.
struct BandWarp {
    double a;
    double b;
};

// For s = 1000, f1 = 45 and f2 = 55: a = cos(0.1 pi) / cos(0.01 pi) ≈ 0.9515 and b = tan(0.01 pi)
// ≈ 0.0314.
BandWarp band_warp(double s, double f1, double f2) {
    return {std::cos(kPi * (f2 + f1) / s) / std::cos(kPi * (f2 - f1) / s),
            std::tan(kPi * (f2 - f1) / s)};
}

// asinh(1/eps): the Chebyshev pole ellipse's parameter before division by the order.
double chebyshev_u(double eps) {
    // For eps = 1 this is log(1 + sqrt 2) ≈ 0.8814.
    return std::log((1.0 + std::sqrt(1.0 + eps * eps)) / eps);
}

bool band_edges_ok(double f1, double f2) {
    // Equal edges are refused too; on false the design returns null before allocating, and the
    // evaluators then pass samples through.
    if (f1 >= f2) {
        std::fputs("ERROR:Lower half-power frequency is smaller than higher half-power frequency",
                   stdout);
        std::fflush(stdout);
        return false;
    }
    return true;
}

// Butterworth low-pass and high-pass. Pole pair k of order N sits at angle pi(2k+1)/(2N) (for
// even N that is pi(2k+1)/(4m)); the real pole of an odd order is -1.
template <bool High, class Record>
Record* design_bw_low_high(int N, double s, double f) {
    const int m = pair_count(N);
    auto* r = new_low_high<Record>(m, has_real_pole(N));
    if (r == nullptr) {
        return nullptr;
    }
    // Example: s = 1000, f = 250 and N = 2 give a = 1, sr ≈ 0.7071 and t ≈ 3.414, so fb1 = 0, fb2
    // ≈ -0.1716 and low-pass gain ≈ 0.2929. At DC the numerator sum 4 × 0.2929 equals 1 - fb1 -
    // fb2 ≈ 1.1716, for unit gain.
    const double a = std::tan(kPi * f / s);
    const double a2 = a * a;
    for (int k = 0; k < m; ++k) {
        const double sr = std::sin(kPi * (2 * k + 1) / (2.0 * N));
        const double t = a2 + 2.0 * a * sr + 1.0;
        r->fb1[k] = 2.0 * (1.0 - a2) / t;
        r->fb2[k] = -(a2 - 2.0 * a * sr + 1.0) / t;
        r->gain[k] = High ? 1.0 / t : a2 / t;
    }
    // Low-pass: at DC the output is 2a/(1+a) over 1 - (1-a)/(1+a) = 2a/(1+a), which is 1.
    if (r->odd != 0) {
        const double t = 1.0 + a;
        r->odd_fb1 = (1.0 - a) / t;
        r->odd_gain = High ? 1.0 / t : a / t;
    }
    return r;
}

// Chebyshev low-pass and high-pass. Each pole pair contributes 1/4 of its section's scale; with
// out_scale 2/eps an even order gets the overall 1/(eps 2^(N-1)). An odd order puts 1/eps into
// its real-pole section and keeps out_scale 1, which gives gain 1 at DC (low-pass) because the
// pole magnitudes multiply to 1/(eps 2^(N-1)).
template <bool High, class Record>
Record* design_che_low_high(int N, double eps, double s, double f) {
    const int m = pair_count(N);
    auto* r = new_low_high<Record>(m, has_real_pole(N));
    if (r == nullptr) {
        return nullptr;
    }
    const double a = std::tan(kPi * f / s);
    const double a2 = a * a;
    const double u = chebyshev_u(eps);
    // Guards the division by the order when N is 0 or below.
    const double su = N > 0 ? std::sinh(u / N) : 0.0;
    const double cu = N > 0 ? std::cosh(u / N) : 0.0;
    for (int k = 0; k < m; ++k) {
        const double theta = kPi * (2 * k + 1) / (2.0 * N);
        const double b = su * std::sin(theta);
        const double cc = cu * std::cos(theta);
        const double c = cc * cc + b * b;
        if (High) {
            const double t = a2 + 2.0 * a * b + c;
            r->gain[k] = 1.0 / (4.0 * t);
            r->fb1[k] = 2.0 * (c - a2) / t;
            r->fb2[k] = -(a2 - 2.0 * a * b + c) / t;
        } else {
            const double t = a2 * c + 2.0 * a * b + 1.0;
            r->gain[k] = a2 / (4.0 * t);
            r->fb1[k] = 2.0 * (1.0 - a2 * c) / t;
            r->fb2[k] = -(a2 * c - 2.0 * a * b + 1.0) / t;
        }
    }
    if (r->odd != 0) {
        if (High) {
            const double t = a + su;
            r->odd_gain = 1.0 / (eps * t);
            r->odd_fb1 = (su - a) / t;
        } else {
            const double t = 1.0 + a * su;
            r->odd_gain = a / (eps * t);
            r->odd_fb1 = (1.0 - a * su) / t;
        }
    }
    // Example: N = 2, eps = 1 gives a section gain with factor 1/4 and out_scale 2, so the overall
    // factor is 1/2 = 1/(eps 2^(N-1)). Order 0 keeps out_scale 1, so its output is the input.
    r->out_scale = m > 0 && r->odd == 0 ? 2.0 / eps : 1.0;
    return r;
}

// Butterworth band designs: prototype order n = N / 2, pole pair k at angle pi(2k+1)/(2n) (for
// N a multiple of 4 that is pi(2k+1)/(4m)); odd n adds the real pole -1 as a second-order
// section.
template <bool Stop, class Record>
Record* design_bw_band(int N, double s, double f1, double f2) {
    // Reversed or equal edges give null, which the evaluators treat as pass-through.
    if (!band_edges_ok(f1, f2)) {
        return nullptr;
    }
    const int n = band_prototype_order(N);
    // Prototype order n = 3 gives one fourth-order section (n / 2) and the odd section (n % 2).
    auto* r = new_band<Record>(n / 2, n % 2);
    if (r == nullptr) {
        return nullptr;
    }
    const auto [a, b] = band_warp(s, f1, f2);
    const double a2 = a * a;
    const double b2 = b * b;
    for (int k = 0; k < r->sections; ++k) {
        // The angles use the prototype order n, not the band order N.
        const double sr = std::sin(kPi * (2 * k + 1) / (2.0 * n));
        const double t = b2 + 2.0 * b * sr + 1.0;
        r->fb1[k] = 4.0 * a * (1.0 + b * sr) / t;
        r->fb2[k] = 2.0 * (b2 - 2.0 * a2 - 1.0) / t;
        r->fb3[k] = 4.0 * a * (1.0 - b * sr) / t;
        r->fb4[k] = -(b2 - 2.0 * b * sr + 1.0) / t;
        r->gain[k] = Stop ? 1.0 / t : b2 / t;
    }
    if (r->odd != 0) {
        const double t = 1.0 + b;
        r->odd_fb1 = 2.0 * a / t;
        r->odd_fb2 = -(1.0 - b) / t;
        r->odd_gain = Stop ? 1.0 / t : b / t;
    }
    // Only the stop designs set the numerator values that run_band_stop reads; they depend on a
    // alone, so all sections share them.
    if constexpr (Stop) {
        r->notch1 = 4.0 * a;
        r->notch2 = 4.0 * a2 + 2.0;
        r->odd_notch1 = 2.0 * a;
    }
    return r;
}

// Chebyshev band designs, normalised as the low-pass: 2/eps after an even prototype order,
// 1/eps inside the real-pole section of an odd one.
template <bool Stop, class Record>
Record* design_che_band(int N, double eps, double s, double f1, double f2) {
    const int n = band_prototype_order(N);
    auto* r = new_band<Record>(n / 2, n % 2);
    if (r == nullptr) {
        return nullptr;
    }
    const auto [a, b] = band_warp(s, f1, f2);
    const double a2 = a * a;
    const double b2 = b * b;
    // The band order 2n stands where N stands for multiples of 4.
    const double u = n > 0 ? 2.0 * chebyshev_u(eps) / (2.0 * n) : 0.0;
    // Equals chebyshev_u(eps) / n; for eps = 1 and n = 2 that is ≈ 0.4407, and prototype order 0
    // gives 0.
    const double su = std::sinh(u);
    const double cu = std::cosh(u);
    for (int k = 0; k < r->sections; ++k) {
        const double theta = kPi * (2 * k + 1) / (2.0 * n);
        const double rr = su * std::sin(theta);
        const double cc = cu * std::cos(theta);
        const double q = cc * cc + rr * rr;
        if (Stop) {
            const double t = b2 + 2.0 * b * rr + q;
            r->gain[k] = 1.0 / (4.0 * t);
            r->fb1[k] = 4.0 * a * (q + b * rr) / t;
            r->fb2[k] = 2.0 * (b2 - 2.0 * a2 * q - q) / t;
            r->fb3[k] = 4.0 * a * (q - b * rr) / t;
            r->fb4[k] = -(b2 - 2.0 * b * rr + q) / t;
        } else {
            const double c = b2 * q;
            const double t = c + 2.0 * b * rr + 1.0;
            r->gain[k] = b2 / (4.0 * t);
            r->fb1[k] = 4.0 * a * (1.0 + b * rr) / t;
            r->fb2[k] = 2.0 * (c - 2.0 * a2 - 1.0) / t;
            r->fb3[k] = 4.0 * a * (1.0 - b * rr) / t;
            r->fb4[k] = -(c - 2.0 * b * rr + 1.0) / t;
        }
    }
    if (r->odd != 0) {
        if (Stop) {
            const double t = b + su;
            r->odd_gain = 1.0 / (eps * t);
            r->odd_fb1 = 2.0 * a * su / t;
            r->odd_fb2 = (b - su) / t;
        } else {
            const double t = 1.0 + su * b;
            r->odd_gain = b / (eps * t);
            r->odd_fb1 = 2.0 * a / t;
            r->odd_fb2 = -(1.0 - su * b) / t;
        }
    }
    if constexpr (Stop) {
        r->notch1 = 4.0 * a;
        r->notch2 = 4.0 * a2 + 2.0;
        r->odd_notch1 = 2.0 * a;
    }
    // Same rule as the low-pass: 2/eps only when there are sections and no odd section; otherwise
    // 1.
    r->out_scale = r->sections > 0 && r->odd == 0 ? 2.0 / eps : 1.0;
    return r;
}

}  // namespace

bw_low_pass_filter* create_bw_low_pass_filter(int N, double s, double f) {
    return design_bw_low_high<false, bw_low_pass_filter>(N, s, f);
}

bw_high_pass_filter* create_bw_high_pass_filter(int N, double s, double f) {
    return design_bw_low_high<true, bw_high_pass_filter>(N, s, f);
}

bw_band_pass_filter* create_bw_band_pass_filter(int N, double s, double f1, double f2) {
    return design_bw_band<false, bw_band_pass_filter>(N, s, f1, f2);
}

bw_band_stop_filter* create_bw_band_stop_filter(int N, double s, double f1, double f2) {
    return design_bw_band<true, bw_band_stop_filter>(N, s, f1, f2);
}

che_low_pass_filter* create_che_low_pass_filter(int N, double eps, double s, double f) {
    return design_che_low_high<false, che_low_pass_filter>(N, eps, s, f);
}

che_high_pass_filter* create_che_high_pass_filter(int N, double eps, double s, double f) {
    return design_che_low_high<true, che_high_pass_filter>(N, eps, s, f);
}

che_band_pass_filter* create_che_band_pass_filter(int N, double eps, double s, double f1,
                                                  double f2) {
    return design_che_band<false, che_band_pass_filter>(N, eps, s, f1, f2);
}

che_band_stop_filter* create_che_band_stop_filter(int N, double eps, double s, double f1,
                                                  double f2) {
    return design_che_band<true, che_band_stop_filter>(N, eps, s, f1, f2);
}

// A null design, from a failed allocation or refused edges, returns x unchanged.
double bw_low_pass(bw_low_pass_filter* filter, double x) {
    return filter == nullptr ? x : run_low_high<false>(filter, x);
}

double bw_high_pass(bw_high_pass_filter* filter, double x) {
    return filter == nullptr ? x : run_low_high<true>(filter, x);
}

double bw_band_pass(bw_band_pass_filter* filter, double x) {
    return filter == nullptr ? x : run_band_pass(filter, x);
}

double bw_band_stop(bw_band_stop_filter* filter, double x) {
    return filter == nullptr ? x : run_band_stop(filter, x);
}

// The scale is applied after every section, so it multiplies the whole cascade's output.
double che_low_pass(che_low_pass_filter* filter, double x) {
    return filter == nullptr ? x : filter->out_scale * run_low_high<false>(filter, x);
}

double che_high_pass(che_high_pass_filter* filter, double x) {
    return filter == nullptr ? x : filter->out_scale * run_low_high<true>(filter, x);
}

double che_band_pass(che_band_pass_filter* filter, double x) {
    return filter == nullptr ? x : filter->out_scale * run_band_pass(filter, x);
}

double che_band_stop(che_band_stop_filter* filter, double x) {
    return filter == nullptr ? x : filter->out_scale * run_band_stop(filter, x);
}

void free_bw_low_pass(bw_low_pass_filter* filter) {
    free_low_high(filter);
}
void free_bw_high_pass(bw_high_pass_filter* filter) {
    free_low_high(filter);
}
void free_bw_band_pass(bw_band_pass_filter* filter) {
    free_band(filter);
}
void free_bw_band_stop(bw_band_stop_filter* filter) {
    free_band(filter);
}
void free_che_low_pass(che_low_pass_filter* filter) {
    free_low_high(filter);
}
void free_che_high_pass(che_high_pass_filter* filter) {
    free_low_high(filter);
}
void free_che_band_pass(che_band_pass_filter* filter) {
    free_band(filter);
}
void free_che_band_stop(che_band_stop_filter* filter) {
    free_band(filter);
}

// Divides by the plain sum of the values; a null array or an index outside [0, count) gives NaN.
// Example: {1, 3} at index 1 gives 0.75. A zero sum follows IEEE division.
double softmax(double* values, int count, int index) {
    if (values == nullptr || index < 0 || index >= count) {
        return std::numeric_limits<double>::quiet_NaN();
    }
    double sum = 0.0;
    for (int i = 0; i < count; ++i) {
        sum += values[i];
    }
    return values[index] / sum;
}

void spike_filter_upward(double* signal, int count, double* result, double strength) {
    if (signal == nullptr || result == nullptr || count <= 0) {
        return;
    }
    // The end samples have only one neighbour, so they are always 0; count 1 sets only result[0].
    result[0] = 0.0;
    if (count == 1) {
        return;
    }
    result[count - 1] = 0.0;
    double sum = 0.0;
    for (int i = 0; i < count; ++i) {
        sum += signal[i];
    }
    const double mean = sum / count;
    double squares = 0.0;
    for (int i = 0; i < count; ++i) {
        squares += (signal[i] - mean) * (signal[i] - mean);
    }
    // The threshold is strength times the population standard deviation of the whole signal.
    const double threshold = strength * std::sqrt(squares / count);
    // Example: {0, 0, 5, 0, 0} with strength 1 gives mean 1, squares 20 and deviation 2. Only k =
    // 2 gives v = 10 ≥ 2; the neighbours give -5, so the result is {0, 0, 10, 0, 0}.
    for (int k = 1; k < count - 1; ++k) {
        const double v = SPIKE_KERNEL[0] * signal[k - 1] + SPIKE_KERNEL[1] * signal[k] +
                         SPIKE_KERNEL[2] * signal[k + 1];
        // Only upward spikes above the threshold survive; negative responses become 0.
        result[k] = v >= threshold ? v : 0.0;
    }
}
