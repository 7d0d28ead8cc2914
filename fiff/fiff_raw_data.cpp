#include "fiff_raw_data.h"

#include <QtEndian>
#include <algorithm>
#include <bit>
#include <cstring>
#include <new>
#include <span>
#include <type_traits>
#include <vector>

#include "fiff_out_line.h"
#include "fiff_prefault.h"

namespace FIFFLIB {

namespace {

using Rows = FiffRawData::ReadRows;

// One element of a data buffer as stored; Swap: stored big-endian, as FIFF files are.
template <typename T, bool Swap>
inline double valueAt(const char* p) {
    static_assert(sizeof(T) == 2 || sizeof(T) == 4 || sizeof(T) == 8);
    using Bits = std::conditional_t<sizeof(T) == 2, quint16,
                                    std::conditional_t<sizeof(T) == 4, quint32, quint64>>;
    Bits bits;
    std::memcpy(&bits, p, sizeof bits);
    if constexpr (Swap) {
        bits = qbswap(bits);
    }
    return static_cast<double>(std::bit_cast<T>(bits));
}

// dst = cal * src elementwise, src as stored. Written four at a time so that the compiler
// turns the body (byte swap, conversion, product) into vector instructions at -O2; the reading
// of a recording spends its user time here.
template <typename T, bool Swap>
void scaleSample(const char* __restrict src, const double* __restrict cal, double* __restrict dst,
                 std::size_t n) {
    constexpr std::size_t w = sizeof(T);
    std::size_t r = 0;
    for (; r + 4 <= n; r += 4) {
        dst[r] = cal[r] * valueAt<T, Swap>(src + r * w);
        dst[r + 1] = cal[r + 1] * valueAt<T, Swap>(src + (r + 1) * w);
        dst[r + 2] = cal[r + 2] * valueAt<T, Swap>(src + (r + 2) * w);
        dst[r + 3] = cal[r + 3] * valueAt<T, Swap>(src + (r + 3) * w);
    }
    for (; r < n; ++r) {
        dst[r] = cal[r] * valueAt<T, Swap>(src + r * w);
    }
}

// Copies samples first ... first + count - 1 of a buffer of held bytes (channel-fastest, as
// stored) into count columns of out, calibrated. False when the buffer is too short for them.
// The byte order is fixed here rather than in a pass of its own over the buffer.
template <typename T, bool Swap>
bool copySamples(const char* buf, qint64 held, qint64 nchan, qint64 first, qint64 count,
                 const Rows& rows, double* out, qint64 stride) {
    constexpr qint64 w = sizeof(T);
    if (held / w < (first + count) * nchan) {
        return false;
    }
    const std::size_t nrows = rows.channel.size();
    const double* cal = rows.cal.data();
    const int* channel = rows.channel.data();
    for (qint64 j = 0; j < count; ++j) {
        const char* sample = buf + (first + j) * nchan * w;
        double* column = out + j * stride;
        if (rows.allInOrder) {
            scaleSample<T, Swap>(sample, cal, column, nrows);
        } else {
            for (std::size_t r = 0; r < nrows; ++r) {
                column[r] = cal[r] * valueAt<T, Swap>(sample + channel[r] * w);
            }
        }
    }
    return true;
}

template <typename T>
bool copySamples(const FiffTag& tag, bool swap, qint64 nchan, qint64 first, qint64 count,
                 const Rows& rows, double* out, qint64 stride) {
    const qint64 held = tag.heldBytes();
    return swap ? copySamples<T, true>(tag.data(), held, nchan, first, count, rows, out, stride)
                : copySamples<T, false>(tag.data(), held, nchan, first, count, rows, out, stride);
}

// Reads one data buffer and fills count columns of out from it; false (with the reason on
// standard output) when the buffer is not what the directory says, so its columns stay 0.
bool readBlock(FiffStream& stream, FiffTag& tag, const FiffDirEntry& ent, qint64 nchan,
               qint64 firstPick, qint64 count, const Rows& rows, bool selected, double* out,
               qint64 stride) {
    // Left as stored: copySamples fixes the byte order while it converts.
    const bool swap = stream.byteOrder() == QDataStream::BigEndian;
    if (!stream.read_tag(tag, ent.pos, false)) {
        writeOutLine(QString::asprintf(
            "Could not read the data buffer at %d (file probably damaged)", ent.pos));
        return false;
    }
    if (tag.type != ent.type || tag.size() != ent.size) {
        writeOutLine(QString::asprintf(
            "The data buffer at %d is not the one listed in the directory (file probably damaged)",
            ent.pos));
        return false;
    }
    bool ok = false;
    switch (tag.type) {
        case FIFFT_DAU_PACK16:
        case FIFFT_SHORT:
            ok = copySamples<qint16>(tag, swap, nchan, firstPick, count, rows, out, stride);
            break;
        case FIFFT_INT:
            ok = copySamples<qint32>(tag, swap, nchan, firstPick, count, rows, out, stride);
            break;
        case FIFFT_FLOAT:
            ok = copySamples<float>(tag, swap, nchan, firstPick, count, rows, out, stride);
            break;
        case FIFFT_DOUBLE:
            ok = copySamples<double>(tag, swap, nchan, firstPick, count, rows, out, stride);
            break;
        default:
            writeOutLine(
                QString::asprintf(selected ? "Data Storage Format not known yet [2]!! Type: %d\n"
                                           : "Data Storage Format not known yet [1]!! Type: %d\n",
                                  tag.type));
            return false;
    }
    if (!ok) {
        writeOutLine(QString::asprintf("The data buffer at %d is too short (file probably damaged)",
                                       ent.pos));
    }
    return ok;
}

char entryLetter(const FiffRawDir& entry, qint64 firstPick, qint64 lastPick) {
    if (!entry.ent) {
        return 'S';
    }
    const bool begins = firstPick > 0;
    const bool ends = lastPick < entry.nsamp - 1;
    if (begins && ends) {
        return 'M';
    }
    return begins ? 'B' : (ends ? 'E' : 'W');
}

}  // namespace

FiffRawData::FiffRawData(QIODevice& device) {
    if (!FiffStream::setup_read_raw(device, *this, true, false)) {
        writeOutLine(QStringLiteral("\tError during fiff setup raw read."));
    }
}

void FiffRawData::clear() {
    file.reset();
    info.clear();
    first_samp = -1;
    last_samp = -1;
    cals.resize(0);
    rawdir.clear();
    proj.resize(0, 0);
}

bool FiffRawData::prepareRead(fiff_int_t& from, fiff_int_t& to, const Eigen::RowVectorXi& sel,
                              ReadRows& rows) const {
    if (from == -1) {
        from = first_samp;
    }
    if (to == -1) {
        to = last_samp;
    }
    from = std::max(from, first_samp);
    to = std::min(to, last_samp);
    const double sfreq = info.sfreq;
    const qint64 nchan = info.nchan;
    if (to < from || rawdir.isEmpty() || !file || nchan <= 0 || cals.size() < nchan) {
        writeOutLine(
            QString::asprintf("No data in this range %d ... %d  =  %9.3f ... %9.3f secs...", from,
                              to, from / sfreq, to / sfreq));
        return false;
    }

    const qint64 nrows = sel.size() > 0 ? sel.size() : nchan;
    rows.channel.resize(static_cast<std::size_t>(nrows));
    rows.cal.resize(static_cast<std::size_t>(nrows));
    rows.allInOrder = true;
    for (qint64 r = 0; r < nrows; ++r) {
        const qint64 ch = sel.size() > 0 ? sel[r] : r;
        if (ch < 0 || ch >= nchan) {
            writeOutLine(QString::asprintf("Channel %lld is not in the recording (0 ... %lld)", ch,
                                           nchan - 1));
            return false;
        }
        rows.channel[static_cast<std::size_t>(r)] = static_cast<int>(ch);
        rows.cal[static_cast<std::size_t>(r)] = cals[ch];
        rows.allInOrder = rows.allInOrder && ch == r;
    }
    rows.allInOrder = rows.allInOrder && nrows == nchan;
    return true;
}

void FiffRawData::fill(double* out, qint64 stride, fiff_int_t from, fiff_int_t to,
                       const ReadRows& rows, bool selected, bool do_debug,
                       bool bufferEndingAtFrom) const {
    const qint64 nchan = info.nchan;
    const qint64 nrows = static_cast<qint64>(rows.channel.size());
    const qint64 ncols = qint64(to) - from + 1;
    QIODevice* dev = file->device();
    if (dev && !dev->isOpen() && !dev->open(QIODevice::ReadOnly)) {
        writeOutLine(QStringLiteral("Cannot open file %1").arg(info.filename));
    }

    // Columns before filledUpTo are final: read or zeroed. Columns are zeroed only as the
    // walk passes them unfilled, which saves a pass over a matrix as large as the recording.
    qint64 filledUpTo = 0;
    const auto zeroUpTo = [&](qint64 end) {
        for (; filledUpTo < end; ++filledUpTo) {
            std::fill_n(out + filledUpTo * stride, nrows, 0.0);
        }
    };
    FiffTag tag;  // one buffer reused for every data tag
    for (const FiffRawDir& entry : rawdir) {
        if (entry.last < from || (entry.last == from && !bufferEndingAtFrom) || entry.nsamp <= 0) {
            continue;
        }
        const qint64 firstPick = from > entry.first ? qint64(from) - entry.first : 0;
        const qint64 lastPick = std::min<qint64>(
            to < entry.last ? qint64(to) - entry.first : entry.nsamp - 1, entry.nsamp - 1);
        // Placed by sample number, so a block never lands beside its times.
        const qint64 column = qint64(entry.first) + firstPick - from;
        const qint64 count = std::min(lastPick - firstPick + 1, ncols - column);
        if (do_debug) {
            writeOutLine(QString::asprintf(
                "%c %lld ... %lld", entryLetter(entry, firstPick, lastPick), firstPick, lastPick));
        }
        if (entry.ent && column >= 0 && count > 0 &&
            readBlock(*file, tag, *entry.ent, nchan, firstPick, count, rows, selected,
                      out + column * stride, stride)) {
            zeroUpTo(column);
            filledUpTo = std::max(filledUpTo, column + count);
        }
        if (entry.last >= to) {
            break;
        }
    }
    zeroUpTo(ncols);
}

bool FiffRawData::read_raw_segment(Eigen::MatrixXd& data, Eigen::MatrixXd& times, fiff_int_t from,
                                   fiff_int_t to, const Eigen::RowVectorXi& sel,
                                   bool do_debug) const {
    ReadRows rows;
    if (!prepareRead(from, to, sel, rows)) {
        return false;
    }
    const auto nrows = static_cast<qint64>(rows.channel.size());
    const qint64 ncols = qint64(to) - from + 1;
    try {
        data.resize(nrows, ncols);
        times.resize(1, ncols);
    } catch (const std::bad_alloc&) {
        data.resize(0, 0);
        times.resize(0, 0);
        writeOutLine(
            QString::asprintf("Cannot allocate %lld x %lld values for the samples %d ... %d", nrows,
                              ncols, from, to));
        return false;
    }
    // Only buffers ending after the start are used: a segment starting on the last sample of a
    // buffer gets 0 for that sample (read_raw_segment_into reads it).
    {
        const PagePrefault prefault(data.data(),
                                    static_cast<std::size_t>(data.size()) * sizeof(double));
        fill(data.data(), nrows, from, to, rows, sel.size() > 0, do_debug, false);
    }
    for (qint64 i = 0; i < ncols; ++i) {
        times(0, i) = static_cast<double>(from + i) / info.sfreq;
    }
    return true;
}

bool FiffRawData::read_raw_segment_into(Eigen::Ref<Eigen::MatrixXd> out, fiff_int_t from,
                                        fiff_int_t to, const Eigen::RowVectorXi& sel) const {
    if (from < first_samp || to > last_samp || to < from) {
        writeOutLine(QString::asprintf("Samples %d ... %d are not all in the recording (%d ... %d)",
                                       from, to, first_samp, last_samp));
        return false;
    }
    ReadRows rows;
    if (!prepareRead(from, to, sel, rows)) {
        return false;
    }
    if (out.rows() != static_cast<Eigen::Index>(rows.channel.size()) ||
        out.cols() != Eigen::Index(qint64(to) - from + 1) || out.innerStride() != 1) {
        writeOutLine(QString::asprintf(
            "A matrix of %lld x %lld cannot take %lld channels x samples %d ... %d",
            static_cast<long long>(out.rows()), static_cast<long long>(out.cols()),
            static_cast<long long>(rows.channel.size()), from, to));
        return false;
    }
    fill(out.data(), out.outerStride(), from, to, rows, sel.size() > 0, false, true);
    return true;
}

}  // namespace FIFFLIB
