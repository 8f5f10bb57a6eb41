// The load entry shared by the format readers.
#include "tags/TagReader.h"

#include <algorithm>
#include <string>

namespace qm::tags {

TTagReadResult TTagReader::Load(ByteSource& source, const QString& fileName)
{
    LastError.clear();
    m_loading = true;
    m_loadedItems = 0;
    int code;
    try {
        // Inside the try, so that a failing seek ends like a failing read: with a code and
        // LastError set, not with an exception to the caller.
        source.seek(0);
        code = read(source, fileName);
    } catch (const std::exception& error) {
        // Out of memory too: this reader fails with its reason, the others
        // and the program go on.
        Loaded = false;
        code = failed(failureCode(), error);
    }
    m_loading = false;
    return {code, Loaded};
}

void TTagReader::countLoadedItem()
{
    countLoadedItems(1);
}

void TTagReader::countLoadedItems(size_t items)
{
    // Items added outside Load, such as by an edit, are neither limited nor stopped.
    if (!m_loading)
        return;
    size_t& count = SharedItemCount ? *SharedItemCount : m_loadedItems;
    // Compares with the room left, since count + items could overflow. The min keeps that room at
    // 0, not wrapped, once count is one past the limit; that value makes each later item fail too,
    // also in readers sharing the count.
    if (items > kMaxLoadedItems - std::min(count, kMaxLoadedItems)) {
        count = kMaxLoadedItems + 1;
        throw TooManyItemsError("the tag holds more than the " + std::to_string(kMaxLoadedItems)
                                + " items that are read");
    }
    count += items;
    if (StopFlag && StopFlag->load(std::memory_order_relaxed))
        throw LoadStoppedError("the load was stopped");
}

int TTagReader::LoadFromFile(const QString& fileName)
{
    LastError.clear();
    int error = 0;
    std::unique_ptr<ByteSource> source = ByteSource::openFile(fileName, &error);
    if (!source) {
        const bool exists = !isNoFileError(error);
        LastError = exists ? QStringLiteral("the file cannot be opened")
                           : QStringLiteral("no such file");
        return openFailed(fileName, exists);
    }
    return Load(*source, fileName).Code;
}

int TTagReader::openFailed(const QString&, bool fileExists)
{
    // Drops what an earlier load left. A reader that wants to keep it overrides this method, as
    // TOpusTag does for its frames.
    Clear();
    return cannotOpenCode(fileExists);
}

int TTagReader::failed(int code, const std::exception& error)
{
    LastError = QString::fromUtf8(error.what());
    return code;
}

void TTagReader::passedOver(const QString& why)
{
    // The first reason stays; later ones are dropped.
    if (LastError.isEmpty())
        LastError = why;
}

} // namespace qm::tags
