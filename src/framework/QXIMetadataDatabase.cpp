// QXIMetadataDatabase.cpp - the metadata record container: linear lookups by
// exact name, removal that keeps the order, copying adds and merges.
#include "framework/QXIMetadataDatabase.h"

#include <limits>
#include <new>

QXIMetadataDatabase::QXIMetadataDatabase() = default;

QXIMetadataDatabase::QXIMetadataDatabase(const QXIMetadataDatabase& other)
{
    // Into an empty database a merge copies everything; a failure can only be
    // an allocation, which a constructor reports by throwing.
    const QXStatusCode status = mergeDatabase(other);
    if (status == qxs::kOutOfMemory || status == qxs::kIntegerOverflow)
        throw QXUtilException(status);
}

QXIMetadataDatabase::~QXIMetadataDatabase()
{
    removeAll();
}

const QXIMetadataRecord* QXIMetadataDatabase::find(const char* name) const
{
    if (!name)
        return nullptr;
    const auto it = byName_.find(std::string_view(name));
    return it == byName_.end() ? nullptr : it->second;
}

QXStatusCode QXIMetadataDatabase::getRecordByIndex(uint32_t index,
                                                   const QXIMetadataRecord*& record) const
{
    record = nullptr;
    if (index >= records_.size())
        return qxs::kTagNotFound;
    record = records_[index].get();
    return qxs::kSuccess;
}

QXStatusCode QXIMetadataDatabase::getRecordByName(const char* name,
                                                  const QXIMetadataRecord*& record) const
{
    record = find(name);
    return record ? qxs::kSuccess : qxs::kTagNotFound;
}

bool QXIMetadataDatabase::containsName(const char* name) const
{
    return find(name) != nullptr;
}

QXStatusCode QXIMetadataDatabase::removeByName(const char* name)
{
    const QXIMetadataRecord* record = find(name);
    if (!record)
        return qxs::kTagNotFound;
    byName_.erase(std::string_view(record->getTagName()));
    for (auto it = records_.begin(); it != records_.end(); ++it) {
        if (it->get() == record) {
            records_.erase(it);  // later records move up, keeping their order
            break;
        }
    }
    return qxs::kSuccess;
}

QXStatusCode QXIMetadataDatabase::getRecordByNumber(int32_t tag,
                                                    const QXIMetadataRecord*& record) const
{
    record = nullptr;
    const char* name = getMetadataTagName(tag);
    if (!name)
        return qxs::kTagNotFound;
    return getRecordByName(name, record);
}

bool QXIMetadataDatabase::containsNumber(int32_t tag) const
{
    return containsName(getMetadataTagName(tag));
}

QXStatusCode QXIMetadataDatabase::removeByNumber(int32_t tag)
{
    const char* name = getMetadataTagName(tag);
    if (!name)
        return qxs::kTagNotFound;
    return removeByName(name);
}

QXStatusCode QXIMetadataDatabase::removeAll()
{
    byName_.clear();
    while (!records_.empty())
        records_.pop_back();
    return qxs::kSuccess;
}

QXStatusCode QXIMetadataDatabase::addRecord(const QXIMetadataRecord& record)
{
    if (containsName(record.getTagName()))
        return qxs::kDuplicateTag;
    if (records_.size() >= std::numeric_limits<uint32_t>::max())
        return qxs::kIntegerOverflow;  // the count is reported in 32 bits
    try {
        auto copy = std::make_unique<QXIMetadataRecord>(record);
        if (records_.size() == records_.capacity())
            records_.reserve(records_.empty() ? 8 : records_.size() * 2);
        byName_.emplace(std::string_view(copy->getTagName()), copy.get());
        records_.push_back(std::move(copy));  // cannot throw once there is room
    } catch (const QXUtilException& e) {
        return e.code;
    } catch (const std::bad_alloc&) {
        return qxs::kOutOfMemory;
    }
    return qxs::kSuccess;
}

QXStatusCode QXIMetadataDatabase::mergeDatabase(const QXIMetadataDatabase& other)
{
    // Check every name first so that a duplicate adds nothing.
    for (const auto& record : other.records_) {
        if (!record)
            return qxs::kMetadataInternal;
        if (containsName(record->getTagName()))
            return qxs::kDuplicateTag;
    }
    // By index: a database merged into itself is empty here or has failed above.
    for (size_t i = 0, n = other.records_.size(); i < n; ++i) {
        const QXStatusCode status = addRecord(*other.records_[i]);
        if (status != qxs::kSuccess)
            return status;
    }
    return qxs::kSuccess;
}
