/*
 * Wraps each Butterworth and Chebyshev design from iir_filters in an object that owns it. The
 * constructor creates the record from order, rate and edges and hands its address to
 * FilterBase::setState for PrefetchState. operator() feeds one sample through the matching
 * evaluator, and the destructor passes the record to the matching free function.
 */
#include "filters.h"

#include "iir_filters.h"

// Every evaluation function passes its input through when the design could not be allocated,
// so an object whose record is null forwards samples unchanged.

const char* filterModeName(int mode) {
    // Any int other than the two enumerators, negative ones included, takes the default branch.
    switch (mode) {
        case Butterworth:
            return "Butterworth";
        case Chebyshev:
            return "Chevyshev";
        default:
            return "unknown";
    }
}

BWLPFilter::BWLPFilter(int order, double samplingRate, double cutoff)
    : FilterBase(order, samplingRate),
      _cutoff(cutoff),
      _record(create_bw_low_pass_filter(order, samplingRate, cutoff)) {
    // Registered only once the record exists; a null record leaves the state pointer null, and
    // PrefetchState then does nothing.
    setState(_record);
}

BWLPFilter::~BWLPFilter() {
    // The free functions release the whole block with std::free, which does nothing for a null
    // record.
    free_bw_low_pass(_record);
}

double BWLPFilter::operator()(double x) {
    return bw_low_pass(_record, x);
}

BWHPFilter::BWHPFilter(int order, double samplingRate, double cutoff)
    : FilterBase(order, samplingRate),
      _cutoff(cutoff),
      _record(create_bw_high_pass_filter(order, samplingRate, cutoff)) {
    setState(_record);
}

BWHPFilter::~BWHPFilter() {
    free_bw_high_pass(_record);
}

double BWHPFilter::operator()(double x) {
    return bw_high_pass(_record, x);
}

// Reversed or equal edges make the design print a message and return null, so this object then
// passes samples through.
BWBSFilter::BWBSFilter(int order, double samplingRate, double lower, double upper)
    : FilterBase(order, samplingRate),
      _lower(lower),
      _upper(upper),
      _record(create_bw_band_stop_filter(order, samplingRate, lower, upper)) {
    setState(_record);
}

BWBSFilter::~BWBSFilter() {
    free_bw_band_stop(_record);
}

double BWBSFilter::operator()(double x) {
    return bw_band_stop(_record, x);
}

// The Chebyshev create functions take epsilon before the sampling rate, the reverse of this
// constructor's order; swapping those two arguments would still compile and design a different
// filter.
CheLPFilter::CheLPFilter(int order, double samplingRate, double epsilon, double cutoff)
    : CheFilter(order, samplingRate, epsilon),
      _cutoff(cutoff),
      _record(create_che_low_pass_filter(order, epsilon, samplingRate, cutoff)) {
    setState(_record);
}

CheLPFilter::~CheLPFilter() {
    free_che_low_pass(_record);
}

double CheLPFilter::operator()(double x) {
    return che_low_pass(_record, x);
}

CheHPFilter::CheHPFilter(int order, double samplingRate, double epsilon, double cutoff)
    : CheFilter(order, samplingRate, epsilon),
      _cutoff(cutoff),
      _record(create_che_high_pass_filter(order, epsilon, samplingRate, cutoff)) {
    setState(_record);
}

CheHPFilter::~CheHPFilter() {
    free_che_high_pass(_record);
}

double CheHPFilter::operator()(double x) {
    return che_high_pass(_record, x);
}

CheBSFilter::CheBSFilter(int order, double samplingRate, double epsilon, double lower, double upper)
    : CheFilter(order, samplingRate, epsilon),
      _lower(lower),
      _upper(upper),
      _record(create_che_band_stop_filter(order, epsilon, samplingRate, lower, upper)) {
    setState(_record);
}

CheBSFilter::~CheBSFilter() {
    free_che_band_stop(_record);
}

double CheBSFilter::operator()(double x) {
    return che_band_stop(_record, x);
}
