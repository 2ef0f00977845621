// The sticker records and the listener as a client sees them: compiled against the public headers
// alone and linked against the shared library, so every special member used here is the exported one.
#include <QXMediaSDK/QXMediaSDK.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace {

using Item = QXM2DStickerResItem;
using List = QXM2DStickerResList;

// Field types as the client is built against them.
static_assert(std::is_same_v<decltype(Item::resId), std::string>);
static_assert(std::is_same_v<decltype(Item::url), std::string>);
static_assert(std::is_same_v<decltype(Item::reservedText), std::string>);
static_assert(std::is_same_v<decltype(Item::folderName), std::string>);
static_assert(std::is_same_v<decltype(Item::fileName), std::string>);
static_assert(std::is_same_v<decltype(Item::listener), QXM2DStickerDownloadListener*>);
// std::mutex can be neither copied nor moved, which fits the two asserts below on Item.
static_assert(std::is_same_v<decltype(Item::mutex), std::mutex>);
static_assert(std::is_same_v<decltype(Item::reservedFlag), bool>);
static_assert(std::is_same_v<decltype(Item::unzipType), int32_t>);
static_assert(std::is_same_v<decltype(Item::status), int32_t>);
static_assert(std::is_same_v<decltype(Item::timeout), int32_t>);
static_assert(std::is_same_v<decltype(Item::reservedInt), int32_t>);
// For the reserved values only the 8-byte size is part of the interface; their types are not
// checked.
static_assert(sizeof(Item::reservedValue1) == 8 && sizeof(Item::reservedValue2) == 8);
static_assert(std::is_same_v<decltype(Item::downloadedBytes), double>);
static_assert(std::is_same_v<decltype(Item::totalBytes), double>);
// offsetof in FieldsLieInDeclarationOrder is well defined only for a standard-layout type.
static_assert(std::is_standard_layout_v<Item>, "offsets of the item's fields are well defined");
static_assert(!std::is_copy_constructible_v<Item> && !std::is_copy_assignable_v<Item>);
static_assert(!std::is_move_constructible_v<Item> && !std::is_move_assignable_v<Item>);
static_assert(std::is_same_v<decltype(List::items), std::vector<Item*>>);
static_assert(std::is_abstract_v<QXM2DStickerDownloadListener>);
static_assert(std::has_virtual_destructor_v<QXM2DStickerDownloadListener>);
// The virtual destructors allow a client to destroy its own subclass through a base pointer, as
// ClientImplementationIsCalledThroughTheInterface does.
static_assert(std::has_virtual_destructor_v<QXResourceDownloadManager>);

// The first field sits at offset 0, the offsets rise in declaration order, and the item ends right
// after the 8-byte totalBytes. Together this leaves no hidden member and no trailing padding in
// the layout a client compiles against.
TEST(StickerResItem, FieldsLieInDeclarationOrder)
{
    const struct {
        const char* field;
        size_t offset;
    } fields[] = {
        {"resId", offsetof(Item, resId)},
        {"url", offsetof(Item, url)},
        {"reservedText", offsetof(Item, reservedText)},
        {"folderName", offsetof(Item, folderName)},
        {"fileName", offsetof(Item, fileName)},
        {"listener", offsetof(Item, listener)},
        {"mutex", offsetof(Item, mutex)},
        {"reservedFlag", offsetof(Item, reservedFlag)},
        {"unzipType", offsetof(Item, unzipType)},
        {"status", offsetof(Item, status)},
        {"timeout", offsetof(Item, timeout)},
        {"reservedInt", offsetof(Item, reservedInt)},
        {"reservedValue1", offsetof(Item, reservedValue1)},
        {"reservedValue2", offsetof(Item, reservedValue2)},
        {"downloadedBytes", offsetof(Item, downloadedBytes)},
        {"totalBytes", offsetof(Item, totalBytes)},
    };
    EXPECT_EQ(fields[0].offset, 0u);
    for (size_t i = 1; i < std::size(fields); ++i)
        EXPECT_LT(fields[i - 1].offset, fields[i].offset)
            << fields[i - 1].field << " must come before " << fields[i].field;
    EXPECT_EQ(sizeof(Item), fields[std::size(fields) - 1].offset + sizeof(double));
}

TEST(StickerResItem, ConstructorGivesInitialValues)
{
    // Filled with a pattern first, so that a field the constructor forgets cannot pass as zero.
    alignas(Item) unsigned char storage[sizeof(Item)];
    std::memset(storage, 0xA5, sizeof storage);
    // Placement new runs only the exported constructor over the 0xA5 pattern.
    Item* item = new (storage) Item;
    EXPECT_EQ(item->resId, "");
    EXPECT_EQ(item->url, "");
    EXPECT_EQ(item->reservedText, "");
    EXPECT_EQ(item->folderName, "");
    EXPECT_EQ(item->fileName, "");
    EXPECT_EQ(item->listener, nullptr);
    // try_lock succeeding shows the mutex starts unlocked. It is unlocked again so the destructor
    // never runs on a held mutex.
    EXPECT_TRUE(item->mutex.try_lock());
    item->mutex.unlock();
    EXPECT_FALSE(item->reservedFlag);
    // The constructor's unzipType is 2, not 0; the parser's items keep this default when no valid
    // unzip_type is given.
    EXPECT_EQ(item->unzipType, 2);
    EXPECT_EQ(item->status, 0);
    EXPECT_EQ(item->timeout, 0);
    EXPECT_EQ(item->reservedInt, 0);
    EXPECT_EQ(item->reservedValue1, 0);
    EXPECT_EQ(item->reservedValue2, 0);
    EXPECT_EQ(item->downloadedBytes, 0.0);
    EXPECT_EQ(item->totalBytes, 0.0);
    // The object was built with placement new in a stack buffer, so only the destructor is called;
    // there is nothing to free.
    item->~Item();
}

// Three items owned by the test; the lists under test only point at them. Under the address
// sanitizer a list that deleted an item, or lost its pointer array, is reported.
class StickerResList : public ::testing::Test {
protected:
    // Items "a", "b" and "c" belong to owned. Every list built from them only copies their
    // pointers.
    StickerResList()
    {
        for (const char* id : {"a", "b", "c"}) {
            owned.push_back(std::make_unique<Item>());
            owned.back()->resId = id;
        }
    }
    List listOfAll() const
    {
        List list;
        for (const auto& item : owned)
            list.items.push_back(item.get());
        return list;
    }
    // The expected pointer vector, in owned's order, that the list tests compare against.
    std::vector<Item*> all() const { return listOfAll().items; }
    // Every item is still alive and unchanged.
    void expectItemsIntact() const
    {
        const char* ids[] = {"a", "b", "c"};
        for (size_t i = 0; i < owned.size(); ++i)
            EXPECT_EQ(owned[i]->resId, ids[i]);
    }

    std::vector<std::unique_ptr<Item>> owned;
};

TEST_F(StickerResList, CopyRefersToTheSameItemsAndDestroyingEitherKeepsThem)
{
    // Both lists sit on the heap, so reset() destroys each one at a chosen moment while the other
    // is still checked.
    auto original = std::make_unique<List>(listOfAll());
    auto copy = std::make_unique<List>(*original);
    EXPECT_EQ(copy->items, all());
    EXPECT_EQ(original->items, all());

    copy.reset();
    EXPECT_EQ(original->items, all());
    expectItemsIntact();

    // A second copy, this time on the stack, must outlive the destruction of the list it was
    // copied from.
    List second(*original);
    original.reset();
    EXPECT_EQ(second.items, all());
    expectItemsIntact();
}

TEST_F(StickerResList, MoveConstructionEmptiesTheSource)
{
    List source = listOfAll();
    List target(std::move(source));
    EXPECT_EQ(target.items, all());
    EXPECT_TRUE(source.items.empty());  // NOLINT: an empty moved-from list is promised
    // Zero capacity shows that the pointer array itself was handed over, not copied and then
    // cleared.
    EXPECT_EQ(source.items.capacity(), 0u);
    expectItemsIntact();
}

TEST_F(StickerResList, CopyAssignmentReplacesThePointers)
{
    Item other;
    List target;
    target.items.push_back(&other);
    const List source = listOfAll();
    // Before the assignment, target pointed at other. Afterwards it must hold exactly the three
    // pointers, and source must be unchanged.
    target = source;
    EXPECT_EQ(target.items, all());
    EXPECT_EQ(source.items, all());
    expectItemsIntact();
}

TEST_F(StickerResList, MoveAssignmentTakesThePointersAndEmptiesTheSource)
{
    Item other;
    List target;
    target.items.assign(100, &other);  // a former array large enough to show up if it leaked
    List source = listOfAll();
    target = std::move(source);
    EXPECT_EQ(target.items, all());
    EXPECT_TRUE(source.items.empty());  // NOLINT: an empty moved-from list is promised
    EXPECT_EQ(source.items.capacity(), 0u);
    // The write to other shows it is still a usable object after its former list was overwritten.
    other.resId = "still alive";
    expectItemsIntact();
}

// same refers to list itself, so both the copy and the move below are self-assignments.
TEST_F(StickerResList, AssigningAListToItselfChangesNothing)
{
    List list = listOfAll();
    List& same = list;
    list = same;
    EXPECT_EQ(list.items, all());
    list = std::move(same);
    EXPECT_EQ(list.items, all());
    expectItemsIntact();
}

// A client's listener.
class RecordingListener : public QXM2DStickerDownloadListener {
public:
    explicit RecordingListener(std::vector<std::string>* log) : m_log(log) {}
    ~RecordingListener() override { m_log->push_back("destroyed"); }
    void onStickerDownloadProgress(QXM2DStickerResItem* item) override { m_log->push_back("progress " + item->resId); }
    void onStickerDownloadSuccess(std::string resId) override { m_log->push_back("success " + resId); }
    void onStickerDownloadFailed(std::string resId, int code) override
    {
        m_log->push_back("failed " + resId + " " + std::to_string(code));
    }

private:
    std::vector<std::string>* m_log;
};

TEST(StickerDownloadListener, ClientImplementationIsCalledThroughTheInterface)
{
    std::vector<std::string> log;
    {
        // It is held through the interface pointer, so both the notices and the final destruction
        // go through the exported virtual functions.
        std::unique_ptr<QXM2DStickerDownloadListener> listener = std::make_unique<RecordingListener>(&log);
        Item item;
        item.resId = "r1";
        listener->onStickerDownloadProgress(&item);
        listener->onStickerDownloadSuccess(item.resId);
        listener->onStickerDownloadFailed(item.resId, -100028);

        // Copy construction and copy assignment of a client subclass must compile and work through
        // the interface's special members.
        RecordingListener copy(*static_cast<RecordingListener*>(listener.get()));
        copy = *static_cast<RecordingListener*>(listener.get());
        copy.onStickerDownloadSuccess("copy");
    }
    // There are two "destroyed" entries: one for the copy and one for the object behind the
    // unique_ptr, both at the end of the inner scope.
    const std::vector<std::string> expected = {"progress r1",  "success r1", "failed r1 -100028",
                                               "success copy", "destroyed",  "destroyed"};
    EXPECT_EQ(log, expected);
}

#if defined(__GNUC__) && !defined(_WIN32)
// Under the Itanium C++ ABI a pointer to a virtual member function holds 1 + the byte offset of its
// vtable slot. The destructor takes two slots there, so the three notices follow in slots 2, 3 and 4;
// a reordering of the notices changes the client's binary interface and fails here.
template <typename MemberFunction>
ptrdiff_t vtableOffset(MemberFunction function)
{
    // An Itanium pointer to member function is two words: a pointer-or-offset value and a
    // this-adjustment.
    static_assert(sizeof(function) == 2 * sizeof(ptrdiff_t));
    ptrdiff_t words[2];
    std::memcpy(words, &function, sizeof words);
    // Subtracting the 1 that marks a virtual function leaves the byte offset into the vtable.
    return words[0] - 1;
}

TEST(StickerDownloadListener, NoticesKeepTheirVtableSlots)
{
    // A slot is one pointer wide. Slots 0 and 1 hold the two destructor entries.
    const ptrdiff_t slot = sizeof(void*);
    EXPECT_EQ(vtableOffset(&QXM2DStickerDownloadListener::onStickerDownloadProgress), 2 * slot);
    EXPECT_EQ(vtableOffset(&QXM2DStickerDownloadListener::onStickerDownloadSuccess), 3 * slot);
    EXPECT_EQ(vtableOffset(&QXM2DStickerDownloadListener::onStickerDownloadFailed), 4 * slot);
}
#endif

// The log facility reached through the shared library's exported functions.
std::vector<std::string> g_received;
// A null key is written as "(null)", so a missing key shows up in the comparison instead of
// crashing.
void receive(int level, const char* tag, const char* message, const char* key)
{
    g_received.push_back(std::to_string(level) + "|" + tag + "|" + message + "|" + (key ? key : "(null)"));
}

// Trace: only the first call is delivered, and it carries the registered key. The
// QXMLogCallbackModel message does not arrive. After the key is cleared and the callback released,
// "after release" reaches no one. So g_received must hold exactly one entry.
TEST(LogFacilityExport, ClientCallbackReceivesMessages)
{
    char key[] = "client-key";
    QXMEnableLog();
    QXMRegisterLogBaseManager(receive);
    QXMSetLogBaseManagerUniqueKey(key);
    QXMLogCallback(4, "[QXM]", "value=%d", 42);
    QXMLogCallbackModel(4, "[QXM]", "never %d", 1);
    QXMDisableLog();
    EXPECT_EQ(QXMLogIsEnabled(), 0);
    QXMEnableLog();
    EXPECT_EQ(QXMLogIsEnabled(), 1);
    QXMSetLogBaseManagerUniqueKey(nullptr);
    QXMReleaseLogBaseManager();
    QXMLogCallback(4, "[QXM]", "after release");

    const std::vector<std::string> expected = {"4|[QXM]|value=42|client-key"};
    EXPECT_EQ(g_received, expected);
}

}  // namespace
