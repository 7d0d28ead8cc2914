/*
 * Reads FIFF tags from a file or a sequential device. open checks the file ID tag and the
 * directory pointer, then loads the stored directory or rebuilds one with make_dir, which walks
 * the tag headers through read_tag_info. It rejects any entry that does not lie inside the file,
 * then turns the flat directory into a block tree with make_subtree. read_tag seeks on files and
 * reads sequential devices in bounded chunks. Tree nodes link to their parents through shared
 * pointers, so unlinkParents runs before any tree is dropped: in the destructor, when open starts
 * again and when open fails.
 */
#include "fiff_stream.h"

#include <QFile>
#include <QSet>
#include <QtEndian>
#include <algorithm>
#include <limits>
#include <vector>

namespace FIFFLIB {

namespace {

// Deeper nesting than any recording has; a directory nesting further is damaged.
constexpr int kMaxBlockDepth = 64;
// A sequential device (a socket) gets this long per read for more data to arrive.
constexpr int kWaitMs = 3000;
// Data of a sequential device is taken in pieces of this size, so memory follows what arrives.
constexpr qint64 kChunk = qint64(1) << 20;

// The four 32-bit words of a tag header, decoded in file order.
struct TagHeader {
    fiff_int_t kind = 0;
    fiff_int_t type = 0;
    fiff_int_t size = 0;
    fiff_int_t next = 0;
};

// Reads up to n bytes; a sequential device is waited for. Returns the bytes read.
qint64 readUpTo(QIODevice* dev, char* dst, qint64 n) {
    // A short read keeps looping. A zero read ends the loop, unless the device is sequential and
    // more data arrives within kWaitMs. An error ends it too. The count gathered so far is
    // returned, so callers compare it with n.
    qint64 got = 0;
    while (got < n) {
        const qint64 r = dev->read(dst + got, n - got);
        if (r < 0) {
            break;
        }
        if (r == 0 && !(dev->isSequential() && dev->waitForReadyRead(kWaitMs))) {
            break;
        }
        got += r;
    }
    return got;
}

bool readHeader(QIODevice* dev, bool bigEndian, TagHeader& h) {
    // Any short read fails before h is touched. Each word is decoded in the stream's byte order.
    char raw[FiffTag::headerSize()];
    if (readUpTo(dev, raw, sizeof raw) != qint64(sizeof raw)) {
        return false;
    }
    fiff_int_t v[4];
    for (int i = 0; i < 4; ++i) {
        v[i] = bigEndian ? qFromBigEndian<qint32>(raw + 4 * i)
                         : qFromLittleEndian<qint32>(raw + 4 * i);
    }
    h = {v[0], v[1], v[2], v[3]};
    return true;
}

// Skips n bytes of a sequential device by reading them.
bool discard(QIODevice* dev, qint64 n) {
    // The sink is capped at kChunk, so a large n allocates little: 3 MiB is discarded in three 1
    // MiB reads. With n 0 the vector is empty, the loop never runs and the result is true.
    std::vector<char> sink(static_cast<std::size_t>(std::min(n, kChunk)));
    while (n > 0) {
        const qint64 want = std::min<qint64>(n, static_cast<qint64>(sink.size()));
        if (readUpTo(dev, sink.data(), want) != want) {
            return false;
        }
        n -= want;
    }
    return true;
}

// Frees a tree's parent links; nodes own their children, so the links would keep it alive.
void unlinkParents(const FiffDirNode::SPtr& root) {
    // Uses an explicit stack instead of recursion and clears each node's parent pointer. Children
    // are still reached through the owning children lists.
    QList<FiffDirNode*> pending;
    if (root) {
        pending.append(root.get());
    }
    while (!pending.isEmpty()) {
        FiffDirNode* node = pending.takeLast();
        node->parent.reset();
        for (const FiffDirNode::SPtr& child : node->children) {
            if (child) {
                pending.append(child.get());
            }
        }
    }
}

// The sum is done in 64 bits, so a large 32-bit pos plus size cannot wrap. For example, pos 100
// and size 40 need a fileSize of at least 140 plus headerSize().
bool entryInFile(const FiffDirEntry& e, qint64 fileSize) {
    return e.pos >= 0 && e.size >= 0 &&
           qint64(e.pos) + FiffTag::headerSize() + qint64(e.size) <= fileSize;
}

}  // namespace

// readHeader and read_tag consult byteOrder(), so this setting decides how every header and data
// word is decoded.
FiffStream::FiffStream(QIODevice* device) : QDataStream(device) {
    setByteOrder(QDataStream::BigEndian);
    setFloatingPointPrecision(QDataStream::SinglePrecision);
}

FiffStream::~FiffStream() {
    unlinkParents(tree);
}

// Any device that is not a QFile is reported under this name, whatever it is.
QString FiffStream::streamName() {
    if (auto* file = qobject_cast<QFile*>(device())) {
        return file->fileName();
    }
    return QStringLiteral("TCPSocket");
}

bool FiffStream::open(QIODevice::OpenModeFlag mode) {
    // Drops the state of a previous open first, so a reopen never mixes the old tree or directory
    // with the new one.
    unlinkParents(tree);
    tree.reset();
    directory.clear();
    fileId.clear();

    const QString name = streamName();
    QIODevice* dev = device();
    bool opened = false;
    if (dev) {
        // An already open device is used only if it is readable, and it is rewound unless it is
        // sequential. Otherwise it is opened with mode.
        opened = dev->isOpen() ? dev->isReadable() && (dev->isSequential() || dev->seek(0))
                               : dev->open(mode);
    }
    if (!opened) {
        qCritical("Cannot open %s\n", qUtf8Printable(name));
        return false;
    }
    // Clears the tree and directory and closes the device. fileId keeps whatever was read before
    // the failure.
    auto fail = [this]() {
        unlinkParents(tree);
        tree.reset();
        directory.clear();
        close();
        return false;
    };

    // The file must start with a file ID tag of the ID struct type and exactly the ID's storage
    // size.
    FiffTag::UPtr tag;
    if (!read_tag(tag) || tag->kind != FIFF::FIFF_FILE_ID || tag->type != FIFFT_ID_STRUCT ||
        tag->size() != FiffId::storageSize()) {
        qWarning("Fiff::open: file does not start with a file id tag\n");
        return fail();
    }
    fileId = tag->toFiffID();

    if (!read_tag(tag) || tag->kind != FIFF::FIFF_DIR_POINTER) {
        qWarning("Fiff::open: file does have a directory pointer");
        return fail();
    }
    const std::span<const fiff_int_t> dirPointer = tag->toInt();
    if (dirPointer.empty()) {
        qCritical("Could not read the tag directory (file probably damaged)!");
        return fail();
    }

    qInfo("Creating tag directory for %s...", qUtf8Printable(name));
    // A positive pointer means the directory is stored at that offset. Zero or negative means it
    // is rebuilt by scanning the tags.
    const fiff_int_t dirpos = dirPointer[0];
    if (dirpos > 0) {
        if (!read_tag(tag, dirpos) || tag->kind != FIFF::FIFF_DIR ||
            tag->type != FIFFT_DIR_ENTRY_STRUCT) {
            qCritical("Could not read the tag directory (file probably damaged)!");
            return fail();
        }
        directory = tag->toDirEntry();
    } else if (!make_dir()) {
        qCritical("Could not create tag directory!");
        return fail();
    }

    // A stored directory lists itself second to last; it becomes the terminating entry.
    const qsizetype n = directory.size();
    if (n >= 2 && directory[n - 2]->kind == FIFF::FIFF_DIR) {
        directory.removeLast();
        *directory.last() = FiffDirEntry();
    }
    // Every entry must lie inside the file before anything trusts its position and size.
    const qint64 fileSize = dev->isSequential() ? std::numeric_limits<qint64>::max() : dev->size();
    const bool inFile = std::all_of(
        directory.cbegin(), directory.cend(),
        [fileSize](const auto& e) { return e->kind == -1 || entryInFile(*e, fileSize); });
    if (directory.isEmpty() || !inFile) {
        qCritical("Could not read the tag directory (file probably damaged)!");
        return fail();
    }

    qsizetype stop = 0;
    // The root starts at entry 0, the file ID tag, which is not a block start. The root therefore
    // keeps type ROOT and takes fileId as its id.
    tree = make_subtree(0, 0, stop);
    if (!tree) {
        return fail();
    }
    tree->parent.reset();
    // Rewinds so callers read from the start of the file.
    if (!dev->isSequential()) {
        dev->seek(0);
    }
    return true;
}

// Returns false only when there is no device; a device that is already closed counts as success.
bool FiffStream::close() {
    QIODevice* dev = device();
    if (!dev) {
        return false;
    }
    if (dev->isOpen()) {
        dev->close();
    }
    return true;
}

bool FiffStream::read_tag(FiffTag::UPtr& tag, qint64 pos) {
    // Reads into a fresh tag, so on failure the caller's tag is null instead of half filled.
    auto fresh = std::make_unique<FiffTag>();
    if (!read_tag(*fresh, pos)) {
        tag.reset();
        return false;
    }
    tag = std::move(fresh);
    return true;
}

bool FiffStream::read_tag(FiffTag& tag, qint64 pos, bool toHostOrder) {
    QIODevice* dev = device();
    if (!dev) {
        return false;
    }
    const bool sequential = dev->isSequential();
    // pos < 0 reads at the current position. An explicit position fails on a sequential device,
    // past the end of the file, or when the seek fails.
    if (pos >= 0 && (sequential || pos > dev->size() || !dev->seek(pos))) {
        qWarning("Cannot move to the tag at %lld (file probably damaged)", pos);
        return false;
    }
    const qint64 start = dev->pos();
    TagHeader h;
    if (!readHeader(dev, byteOrder() == QDataStream::BigEndian, h)) {
        qWarning("Cannot read the tag at %lld (file probably damaged)", start);
        return false;
    }
    // Never allocate from a size before knowing the data are there.
    if (h.size < 0) {
        qWarning("Tag at %lld has a negative size (file probably damaged)", start);
        return false;
    }
    // Compares against the bytes left after the header. A header claiming 2^31-1 bytes in a 1 KB
    // file is refused here, before anything is allocated.
    if (!sequential && h.size > dev->size() - dev->pos()) {
        qWarning("Tag at %lld reaches past the end of the file (file probably damaged)", start);
        return false;
    }
    tag.kind = h.kind;
    tag.type = h.type;
    tag.next = h.next;
    if (sequential) {
        // The buffer grows at most one chunk beyond the bytes received, so a huge claimed size
        // costs memory only as data arrives. A broken read leaves the tag empty.
        std::vector<char> received;
        while (qint64(received.size()) < h.size) {
            const qint64 have = static_cast<qint64>(received.size());
            const qint64 want = std::min(h.size - have, kChunk);
            received.resize(static_cast<std::size_t>(have + want));
            if (readUpTo(dev, received.data() + have, want) != want) {
                qWarning("Tag of %d bytes ended early (connection probably broken)", h.size);
                tag.resize(0);
                return false;
            }
        }
        std::copy(received.cbegin(), received.cend(), tag.resize(h.size));
    } else {
        // A reused tag keeps its storage and is not cleared first: the read overwrites it, and
        // whatever it does not reach (a file shrinking meanwhile) is zeroed, never stale.
        const std::size_t words = (static_cast<std::size_t>(h.size) + 7) / 8;
        tag.storage.resize(words);
        tag.dataSize = h.size;
        const qint64 got = std::max<qint64>(readUpTo(dev, tag.data(), h.size), 0);
        std::fill(tag.data() + got, tag.data() + words * 8, '\0');
    }
    // The data are converted only when asked and when the stream is big-endian.
    if (toHostOrder && byteOrder() == QDataStream::BigEndian) {
        tag.convert_tag_data();
    }
    // A next pointer outside the file is not followed; the position stays after the data.
    if (h.next > 0 && !sequential && h.next <= dev->size()) {
        dev->seek(h.next);
    }
    return true;
}

// The tag gets the header's size but no data. With skip false the position stays just after the
// header.
qint64 FiffStream::read_tag_info(FiffTag::UPtr& tag, bool skip) {
    QIODevice* dev = device();
    if (!dev) {
        return -1;
    }
    const qint64 start = dev->pos();
    TagHeader h;
    if (!readHeader(dev, byteOrder() == QDataStream::BigEndian, h)) {
        return -1;
    }
    tag = std::make_unique<FiffTag>();
    tag->kind = h.kind;
    tag->type = h.type;
    tag->next = h.next;
    tag->dataSize = h.size;
    if (!skip) {
        return start;
    }
    bool moved = true;
    // A sequential device reads the data away. A file follows a positive next pointer, or seeks
    // past the data when next is FIFFV_NEXT_SEQ. Any other next value leaves the position after
    // the header.
    if (dev->isSequential()) {
        moved = h.size >= 0 && discard(dev, h.size);
    } else if (h.next >= 1) {
        moved = h.next <= dev->size() && dev->seek(h.next);
    } else if (h.next == FIFFV_NEXT_SEQ && h.size != 0) {
        const qint64 target = dev->pos() + h.size;
        moved = h.size > 0 && target <= dev->size() && dev->seek(target);
    }
    // The tag is already set when the move fails; make_dir uses its next field to tell damage from
    // truncation.
    if (!moved) {
        qCritical("fseek");
        return -1;
    }
    return start;
}

bool FiffStream::make_dir() {
    QIODevice* dev = device();
    if (!dev || !dev->seek(0)) {
        return false;
    }
    directory.clear();
    const qint64 fileSize = dev->size();
    // Tags that do not overlap take at least a header each.
    const qint64 maxEntries = fileSize / FiffTag::headerSize() + 1;
    // Positions already seen catch next pointers that loop back, which would otherwise make the
    // scan endless.
    QSet<qint64> visited;
    while (fileSize - dev->pos() >= FiffTag::headerSize()) {
        FiffTag::UPtr tag;
        const qint64 pos = read_tag_info(tag, true);
        if (pos < 0) {
            // A failed header read leaves tag null and counts as truncation. So does data that
            // runs past the end. A positive next pointer that failed points outside the file.
            if (tag && tag->next > 0) {
                qCritical("A tag points outside the file (file probably damaged)!");
                return false;
            }
            // The data run past the end: a recording cut short (a crash while writing) keeps
            // the tags before the cut.
            qWarning("The tag directory ends before %lld (file probably truncated)", dev->pos());
            break;
        }
        if (visited.contains(pos)) {
            qCritical("The tag at %lld is reached twice (file probably damaged)!", pos);
            return false;
        }
        visited.insert(pos);
        // A stored directory tag ends the scan; it and anything after it are not listed.
        if (tag->kind == FIFF::FIFF_DIR) {
            break;
        }
        auto entry = std::make_shared<FiffDirEntry>();
        entry->kind = tag->kind;
        entry->type = tag->type;
        entry->size = tag->size();
        entry->pos = static_cast<fiff_int_t>(pos);
        // Entries store positions as fiff_int_t, so a larger offset cannot be recorded. The count
        // limit stops a scan that lists more tags than the file can hold.
        if (pos > std::numeric_limits<fiff_int_t>::max() || !entryInFile(*entry, fileSize) ||
            directory.size() >= maxEntries) {
            qCritical("The tag at %lld does not fit in the file (file probably damaged)!", pos);
            return false;
        }
        directory.append(std::move(entry));
        // A negative next pointer ends the chain of tags.
        if (tag->next < 0) {
            break;
        }
    }
    // The terminating entry is appended even when the scan stopped early at a truncation.
    directory.append(std::make_shared<FiffDirEntry>());
    return true;
}

FiffDirNode::SPtr FiffStream::make_subtree(qsizetype start, int depth, qsizetype& stop) {
    if (depth > kMaxBlockDepth) {
        qCritical("Blocks nested more than %d levels deep (file probably damaged)!",
                  kMaxBlockDepth);
        return {};
    }
    const qsizetype n = directory.size();
    auto node = std::make_shared<FiffDirNode>();
    node->type = FIFF::FIFFB_ROOT;
    node->nent_tree = 1;

    const bool isBlock = directory[start]->kind == FIFF::FIFF_BLOCK_START;
    if (isBlock) {
        FiffTag::UPtr tag;
        std::span<const fiff_int_t> kind;
        if (read_tag(tag, directory[start]->pos)) {
            kind = tag->toInt();
        }
        if (kind.empty()) {
            qCritical("Could not read the block start at %d (file probably damaged)!",
                      directory[start]->pos);
            return {};
        }
        // The block's type is the first integer in the block start tag's data.
        node->type = kind[0];
    } else {
        node->id = fileId;
    }

    // A child consumes its entries up to its block end, so each entry is visited once; the
    // parent still counts them into its subtree.
    qsizetype i = start + 1;
    for (; i < n; ++i) {
        const FiffDirEntry::SPtr& entry = directory[i];
        ++node->nent_tree;
        if (entry->kind == FIFF::FIFF_BLOCK_START) {
            qsizetype childStop = n;
            FiffDirNode::SPtr child = make_subtree(i, depth + 1, childStop);
            if (!child) {
                unlinkParents(node);
                return {};
            }
            child->parent = node;
            node->children.append(child);
            // Adds the child's entries after its start, which was counted above. A child starting
            // at 5 and ending at 9 adds 4. The min caps this when the child ran to n.
            node->nent_tree += static_cast<fiff_int_t>(std::min(childStop, n - 1) - i);
            // The loop's ++i then steps past the child's block end.
            i = childStop;
            if (i >= n || directory[i]->kind == -1) {
                break;  // the child ran to the end of the directory, and so does this node
            }
        } else if (entry->kind == FIFF::FIFF_BLOCK_END) {
            if (!isBlock) {
                qCritical("Block end without a block start at %d (file probably damaged)!",
                          entry->pos);
                unlinkParents(node);
                return {};
            }
            break;
        } else if (entry->kind == -1) {
            break;
        } else {
            // A block ID always sets the id. A file ID or parent block ID sets it only while the
            // node has none. A failed read leaves the id unchanged.
            const bool idTag = entry->kind == FIFF::FIFF_BLOCK_ID ||
                               (node->id.isEmpty() && (entry->kind == FIFF::FIFF_FILE_ID ||
                                                       entry->kind == FIFF::FIFF_PARENT_BLOCK_ID));
            FiffTag::UPtr tag;
            if (idTag && read_tag(tag, entry->pos)) {
                node->id = tag->toFiffID();
            }
            node->dir.append(std::make_shared<FiffDirEntry>(*entry));
        }
    }
    // Tells the caller where this node ended, so the caller resumes after it.
    stop = i;
    // Set after the loop, because the node's id may come from a tag that follows its children.
    for (const FiffDirNode::SPtr& child : node->children) {
        child->parent_id = node->id;
    }
    return node;
}

}  // namespace FIFFLIB
