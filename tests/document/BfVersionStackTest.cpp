/*
 * Checks the version stack on its own, through undoable commands, and under two threads at once.
 * Stacks are filled from a fake image with numbered versions, or from null, and the tests then
 * look at how ids, list positions and the active and current marks react to edits. The command
 * tests share a fixture that loads three versions into a fake document before each test and drives
 * them through one processor, so the stack and the document's history can be compared after each
 * step. The thumbnail test needs no stack.
 */
#include "document/versions/BfVersionStack.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "document/commands/BfCommandProcessor.h"
#include "document/commands/BfVersionCommands.h"
#include "quenor/api/QnUserParameter.h"
#include "tests/document/CommandTestSupport.h"
#include "tests/quenor/QnFakeImage.h"

using tavrin::fixture::FakeCommandDocument;
using tavrin::fixture::FakeCommandEnvironment;
using vexo_quenor::QnUserParameter;
using vexo_quenor::testing::QnFakeImage;

namespace {

// An image with `count` versions; version i is named "v<i>" and dated.
struct ImageWithVersions {
    // The image is handed raw pointers, so the blocks are kept in the parameters vector for as
    // long as the struct lives. Moving a unique_ptr into the vector does not move the block it
    // points to.
    explicit ImageWithVersions(int count, int current = 0) : image(64, 64)
    {
        for (int i = 0; i < count; ++i) {
            auto parameter = std::make_unique<QnUserParameter>();
            // The month digit is (i + 1) % 10, so version 0 is dated January and version 1
            // February. It names a real month for the first nine versions.
            std::snprintf(parameter->VersionDate, sizeof parameter->VersionDate, "2024:0%u:15 10:20:30", static_cast<unsigned>(i + 1) % 10u);
            parameter->HVKShoulder = 60 + i;
            image.AddVersion(parameter.get());
            parameters.push_back(std::move(parameter));
        }
        image.SetCurrentVersion(current);
    }
    QnFakeImage image;
    std::vector<std::unique_ptr<QnUserParameter>> parameters;
};

TEST(VersionStackTest, LoadsTheImageBeingReadAndCountsIds)
{
    // The image's current version is 2, and after loading both the current and the active mark
    // stand on it.
    ImageWithVersions source(3, 2);
    BfVersionStack stack;
    stack.LoadFromImage(&source.image);
    ASSERT_EQ(stack.GetVersionCount(), 3);
    for (int32_t i = 0; i < 3; ++i) EXPECT_EQ(stack.GetVersionIdAt(i), i);
    EXPECT_EQ(stack.GetNextVersionId(), 3u);
    EXPECT_EQ(stack.GetCurrentVersionId(), 2u);
    EXPECT_EQ(stack.GetActiveVersionId(), 2u);
    EXPECT_EQ(stack.FindVersion(1)->GetDateTime().GetMonth(), 2);

    // Removal leaves a gap in the ids but not in the list: version 2 keeps its id and slides from
    // index 2 to index 1, while the next id stays 3, so a freed id is not handed out again.
    EXPECT_TRUE(stack.RemoveVersion(1));
    EXPECT_EQ(stack.GetNextVersionId(), 3u);
    EXPECT_EQ(stack.GetVersionIndex(2), 1);
    EXPECT_EQ(stack.GetVersionIndex(1), -1);
    EXPECT_FALSE(stack.GetVersionAt(-1));
    EXPECT_EQ(stack.GetVersionIdAt(5), -1);
    EXPECT_FALSE(stack.RemoveVersion(7));
}

TEST(VersionStackTest, WithoutAnImageItIsEmpty)
{
    BfVersionStack stack;
    stack.LoadFromImage(nullptr);
    EXPECT_EQ(stack.GetVersionCount(), 0);
    EXPECT_EQ(stack.GetNextVersionId(), 0u);
    EXPECT_FALSE(stack.GetActiveVersion());
    EXPECT_FALSE(stack.IsForRawDocument());
    stack.SetOwner(BfVersionStack::kRawDocumentType);
    EXPECT_TRUE(stack.IsForRawDocument());
}

TEST(VersionStackTest, RemovingMarkedVersionsMovesTheMarksAndKeepsTheLast)
{
    // Marks move to the version that follows the removed one, or to the one before it when the
    // last in the list goes. Removing 1 gives 2, removing 2 gives 1, removing 0 gives 1.
    struct Case {
        uint32_t remove;
        uint32_t expectedMark;
    };
    // Versions 0, 1 and 2, with both marks on the one removed.
    for (const Case& c : {Case{1, 2}, Case{2, 1}, Case{0, 1}}) {
        ImageWithVersions source(3);
        BfVersionStack stack;
        stack.LoadFromImage(&source.image);
        stack.SetActiveVersionId(c.remove);
        stack.SetCurrentVersionId(c.remove);
        ASSERT_TRUE(stack.RemoveVersion(c.remove));
        EXPECT_EQ(stack.GetActiveVersionId(), c.expectedMark) << c.remove;
        EXPECT_EQ(stack.GetCurrentVersionId(), c.expectedMark) << c.remove;
    }
    // A stack refuses to give up its only version, so the count stays at one.
    ImageWithVersions single(1);
    BfVersionStack stack;
    stack.LoadFromImage(&single.image);
    EXPECT_FALSE(stack.RemoveVersion(0));
    EXPECT_EQ(stack.GetVersionCount(), 1);
}

TEST(VersionDataTest, ThumbnailFitsTheBoxOrStaysAsItWas)
{
    BfVersionData version;
    XpPixmapRGBA8 picture;
    // 96 x 48 is halved to 48 x 24, which keeps the proportions.
    ASSERT_EQ(picture.Create(96, 48), kXpPixmapOk);
    std::memset(picture.GetData(), 200, picture.GetDataSize());
    version.SetThumbnail(&picture);
    XpSharedPtr<XpPixmapBase> thumbnail = version.GetThumbnail();
    ASSERT_TRUE(thumbnail);
    EXPECT_EQ(thumbnail->GetWidth(), 48);
    EXPECT_EQ(thumbnail->GetHeight(), 24);

    // Fits into less than one pixel of height: nothing changes.
    XpPixmapRGBA8 sliver;
    // Scaled to a width of 48, the height would be 10 * 48 / 1000 = 0.48 pixels. The comparison
    // below is by pointer, so it shows that the earlier thumbnail object itself was kept.
    ASSERT_EQ(sliver.Create(1000, 10), kXpPixmapOk);
    version.SetThumbnail(&sliver);
    EXPECT_EQ(version.GetThumbnail(), thumbnail);
    XpPixmapRGBA8 empty;
    version.SetThumbnail(&empty);
    EXPECT_EQ(version.GetThumbnail(), thumbnail);

    // A clone shares the thumbnail.
    EXPECT_EQ(version.Clone()->GetThumbnail(), thumbnail);
}

// Gives each test a fresh document whose stack holds versions 0, 1 and 2 with both marks on 0, and
// makes that document the environment's current one.
class VersionCommandTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_document = XpSharedPtr<FakeCommandDocument>(new FakeCommandDocument);
        m_document->versions.LoadFromImage(&m_source.image);
        m_environment.current = m_document;
    }
    BfVersionStack& Stack() { return m_document->versions; }

    ImageWithVersions m_source{3};
    FakeCommandEnvironment m_environment;
    XpSharedPtr<FakeCommandDocument> m_document;
    BfCommandProcessor m_processor;
};

TEST_F(VersionCommandTest, AddUndoAndRedo)
{
    XpSharedPtr<BfCommand> add(new BfCommandVersionAdd(m_document, 0));
    // The command has no version id until it has run; execution then creates version 3.
    EXPECT_EQ(add->GetVersionId(), -1);
    ASSERT_EQ(m_processor.Execute(add), 0);
    EXPECT_EQ(Stack().GetVersionCount(), 4);
    ASSERT_TRUE(Stack().FindVersion(3));
    EXPECT_EQ(Stack().GetActiveVersionId(), 3u);
    EXPECT_TRUE(Stack().FindVersion(3)->GetDateTime().IsValid());

    // Undo has to put the active mark back on 0 as well as take version 3 out.
    ASSERT_EQ(m_processor.Undo(add), 0);
    EXPECT_EQ(Stack().GetVersionCount(), 3);
    EXPECT_EQ(Stack().GetActiveVersionId(), 0u);
    ASSERT_EQ(m_processor.Redo(add), 0);
    EXPECT_EQ(Stack().GetVersionCount(), 4);
    EXPECT_TRUE(m_document->history.IsModified());
}

TEST_F(VersionCommandTest, DeletingTheActiveVersionAndUndoingIt)
{
    Stack().SetActiveVersionId(1);
    Stack().SetCurrentVersionId(1);
    // Holding the shared pointer keeps the removed version readable, so its parameters can be
    // compared with those of the version undo brings back.
    const XpSharedPtr<BfVersionData> before = Stack().FindVersion(1);
    XpSharedPtr<BfCommand> remove(new BfCommandVersionDelete(m_document, 1));
    ASSERT_EQ(m_processor.Execute(remove), 0);
    EXPECT_FALSE(Stack().FindVersion(1));
    EXPECT_EQ(Stack().GetActiveVersionId(), 2u);
    EXPECT_EQ(Stack().GetCurrentVersionId(), 2u);

    ASSERT_EQ(m_processor.Undo(remove), 0);
    ASSERT_TRUE(Stack().FindVersion(1));
    EXPECT_EQ(Stack().FindVersion(1)->GetParameters(), before->GetParameters());
    // The deletion pushed both marks on to 2, so undo must restore them separately from the
    // version itself.
    EXPECT_EQ(Stack().GetActiveVersionId(), 1u);
    EXPECT_EQ(Stack().GetCurrentVersionId(), 1u);
}

TEST_F(VersionCommandTest, TheLastVersionCannotBeDeleted)
{
    // With 2 and 1 gone only version 0 is left, and its deletion fails. A failed command is not
    // recorded, which is why the undo count stays at 2.
    ASSERT_EQ(m_processor.Execute(XpSharedPtr<BfCommand>(new BfCommandVersionDelete(m_document, 2))), 0);
    ASSERT_EQ(m_processor.Execute(XpSharedPtr<BfCommand>(new BfCommandVersionDelete(m_document, 1))), 0);
    EXPECT_EQ(m_processor.Execute(XpSharedPtr<BfCommand>(new BfCommandVersionDelete(m_document, 0))),
              kBfCommandFailed);
    EXPECT_EQ(Stack().GetVersionCount(), 1);
    EXPECT_EQ(m_document->history.GetUndoCount(), 2);
    // A version that is not there leaves nothing to undo.
    EXPECT_EQ(m_processor.Execute(XpSharedPtr<BfCommand>(new BfCommandVersionDelete(m_document, 9))),
              kBfCommandFailed);
}

TEST_F(VersionCommandTest, EditAndChangeCurrent)
{
    XpSharedPtr<BfCommand> edit(new BfCommandVersionEdit(m_document, 2));
    ASSERT_EQ(m_processor.Execute(edit), 0);
    EXPECT_EQ(Stack().GetActiveVersionId(), 2u);
    // Choosing which version to edit can be undone but does not count as a change to the document,
    // unlike changing the current version further down.
    EXPECT_FALSE(m_document->history.IsModified());
    ASSERT_EQ(m_processor.Undo(edit), 0);
    EXPECT_EQ(Stack().GetActiveVersionId(), 0u);
    ASSERT_EQ(m_processor.Redo(edit), 0);
    EXPECT_EQ(Stack().GetActiveVersionId(), 2u);

    XpSharedPtr<BfCommand> change(new BfCommandVersionChangeCurrent(m_document, 1));
    ASSERT_EQ(m_processor.Execute(change), 0);
    EXPECT_EQ(Stack().GetCurrentVersionId(), 1u);
    EXPECT_TRUE(m_document->history.IsModified());
    ASSERT_EQ(m_processor.Undo(change), 0);
    EXPECT_EQ(Stack().GetCurrentVersionId(), 0u);
    EXPECT_EQ(change->Merge(edit), kBfCommandFailed);
}

// A render thread reads the stack, its versions and the view settings while
// the main thread edits them; ThreadSanitizer builds check the locking.
TEST(VersionConcurrencyTest, RenderThreadReadsWhileMainThreadEdits)
{
    ImageWithVersions source(3);
    BfVersionStack stack;
    stack.LoadFromImage(&source.image);
    BfViewSettings settings;
    // Tells the render thread to stop; it must be set before the join, or the join would wait for
    // ever.
    std::atomic<bool> done{false};
    std::atomic<long> reads{0};

    std::thread render([&] {
        while (!done.load()) {
            // The shared pointer keeps this version alive while it is read, even if the main
            // thread removes it from the stack meanwhile.
            if (XpSharedPtr<BfVersionData> active = stack.GetActiveVersion()) {
                BfDevelopmentParameters parameters = active->GetParameters();
                (void)parameters;
                (void)active->GetThumbnail();
            }
            // The count can change between the check and the access, so GetVersionAt may be asked
            // for an index that has just gone.
            for (int32_t i = 0; i < stack.GetVersionCount(); ++i) (void)stack.GetVersionAt(i);
            (void)settings.GetZoomRatio();
            (void)settings.GetViewRect();
            (void)settings.GetDisplayWarnings();
            (void)settings.CanZoomOut();
            ++reads;
        }
    });

    for (int i = 0; i < 200; ++i) {
        // Version 0 is never removed here, so FindVersion(0) can be dereferenced. Each pass adds
        // one version and removes it again, and the reloads at i = 0, 50, 100 and 150 come after
        // the removal, so the final count is 3.
        const uint32_t id = stack.AddVersion(*stack.FindVersion(0), true);
        stack.SetActiveVersionId(id);
        stack.FindVersion(id)->SetParameters(BfDevelopmentParameters());
        settings.SetZoomRatio(0.1 + i * 0.01);
        settings.SetViewRect(XpRectTemplate<long>(0, 0, i, i));
        settings.SetDisplayWarnings(i & 7);
        stack.RemoveVersion(id);
        if (i % 50 == 0) stack.LoadFromImage(&source.image);
    }
    done.store(true);
    render.join();
    EXPECT_EQ(stack.GetVersionCount(), 3);
}

}  // namespace
