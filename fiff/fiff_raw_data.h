#pragma once
// A raw recording opened for reading: information, raw-data directory and calibration, and
// the reading of a span of samples as calibrated values.
#include <Eigen/Core>
#include <QIODevice>
#include <QList>
#include <vector>

#include "fiff_constants.h"
#include "fiff_info.h"
#include "fiff_raw_dir.h"
#include "fiff_stream.h"

namespace FIFFLIB {

class FiffRawData {
public:
    FiffRawData() = default;
    // Runs setup_read_raw on device; on failure writes "\tError during fiff setup raw read."
    // to standard output and stays empty.
    explicit FiffRawData(QIODevice& device);

    void clear();
    bool isEmpty() const { return rawdir.isEmpty(); }

    // Reads samples from ... to (inclusive; -1: first / last sample number) of the selected
    // channels (all when sel is empty) into data (channels x samples, calibrated) and their
    // times in seconds into times (1 row). Columns no buffer fills are 0. False when there is
    // nothing to read or the request is refused.
    bool read_raw_segment(Eigen::MatrixXd& data, Eigen::MatrixXd& times, fiff_int_t from = -1,
                          fiff_int_t to = -1, const Eigen::RowVectorXi& sel = Eigen::RowVectorXi(),
                          bool do_debug = false) const;

    // As read_raw_segment, into the caller's matrix: one row per selected channel (per channel
    // when sel is empty), to - from + 1 columns, and from ... to within the recording. A long
    // recording can so be read in parts into one matrix; every sample is read, also one that
    // ends a buffer at `from`. False (with the reason on standard
    // output) when the request or the matrix's shape is refused.
    bool read_raw_segment_into(Eigen::Ref<Eigen::MatrixXd> out, fiff_int_t from, fiff_int_t to,
                               const Eigen::RowVectorXi& sel = Eigen::RowVectorXi()) const;

    // The rows of a read: which channel of a sample each row takes, and its calibration.
    struct ReadRows {
        std::vector<int> channel;
        std::vector<double> cal;
        bool allInOrder = true;  // every channel in file order: a sample maps onto a column as is
    };

    FiffStream::SPtr file;
    FiffInfo info;
    fiff_int_t first_samp = -1;
    fiff_int_t last_samp = -1;
    Eigen::RowVectorXd cals;
    QList<FiffRawDir> rawdir;
    Eigen::MatrixXd proj;  // always empty here: no projection is applied

private:
    // Completes from and to (-1: first / last sample), clamps them to the recording and builds
    // the rows; false (with the reason) when there is nothing to read or sel is refused.
    bool prepareRead(fiff_int_t& from, fiff_int_t& to, const Eigen::RowVectorXi& sel,
                     ReadRows& rows) const;
    // Fills columns from ... to of a column-major matrix whose columns lie stride values apart;
    // bufferEndingAtFrom: whether a buffer whose last sample is `from` is read.
    void fill(double* out, qint64 stride, fiff_int_t from, fiff_int_t to, const ReadRows& rows,
              bool selected, bool do_debug, bool bufferEndingAtFrom) const;
};

}  // namespace FIFFLIB
