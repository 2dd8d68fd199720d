/*
 * Tests storyboard lookup and screen creation against two scenes declared as namespace-scope
 * constants under the storyboard name the tests look up: FirstVC, which is also the initial scene,
 * and OtherVC. A counter kept by FirstScreen's constructor and destructor lets a test confirm that
 * a typed lookup of the wrong class destroys the screen it built. Unknown names, and a storyboard
 * with no initial scene, give null.
 */
#include "platform/foundation/Log.h"
#include "platform/ui/Storyboard.h"
#include "platform/ui/ViewController.h"

#include <gtest/gtest.h>

using namespace platform::ui;

namespace {

// FirstScreen's constructor raises this and its destructor lowers it, so it counts FirstScreen
// objects alive right now.
int liveScreens = 0;

class FirstScreen : public ViewController {
public:
    FirstScreen() { ++liveScreens; }
    ~FirstScreen() override { --liveScreens; }
};
class OtherScreen : public ViewController {};

// InitialScene makes this the scene that instantiateInitialViewController builds; OtherVC has no
// such mark.
const StoryboardScene<FirstScreen> first(QStringLiteral("StoryboardTest"), QStringLiteral("FirstVC"), InitialScene{});
const StoryboardScene<OtherScreen> other(QStringLiteral("StoryboardTest"), QStringLiteral("OtherVC"));

} // namespace

TEST(Storyboard, EachInstantiationMakesANewScreenThatKnowsItsStoryboard)
{
    auto storyboard = Storyboard::named("StoryboardTest");
    ASSERT_NE(storyboard, nullptr);
    EXPECT_EQ(storyboard->name(), "StoryboardTest");

    auto a = storyboard->instantiateViewController("FirstVC");
    auto b = storyboard->instantiateViewController("FirstVC");
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(a.get(), b.get());
    EXPECT_NE(dynamic_cast<FirstScreen*>(a.get()), nullptr);
    EXPECT_EQ(a->storyboard(), storyboard);
    EXPECT_FALSE(a->isViewLoaded()) << "instantiation does not load the view";

    auto initial = storyboard->instantiateInitialViewController();
    EXPECT_NE(dynamic_cast<FirstScreen*>(initial.get()), nullptr);
}

TEST(Storyboard, TypedLookupOfAnotherClassYieldsNothingAndLeaksNothing)
{
    auto storyboard = Storyboard::named("StoryboardTest");
    const int before = liveScreens;
    // FirstVC builds a FirstScreen, which is not an OtherScreen, so the typed call gives null; the
    // unchanged counter shows that the built screen was destroyed.
    EXPECT_EQ(storyboard->instantiateViewController<OtherScreen>("FirstVC"), nullptr);
    EXPECT_EQ(liveScreens, before);
    EXPECT_NE(storyboard->instantiateViewController<OtherScreen>("OtherVC"), nullptr);
    EXPECT_NE(storyboard->instantiateViewController<ViewController>("FirstVC"), nullptr);
}

TEST(Storyboard, UnknownNamesGiveNothing)
{
    platform::LogCapture log;
    EXPECT_EQ(Storyboard::named("NoSuchStoryboard"), nullptr);
    EXPECT_EQ(Storyboard::named("StoryboardTest")->instantiateViewController("MissingVC"), nullptr);
    EXPECT_TRUE(log.contains("MissingVC"));

    Storyboard empty("Empty");
    EXPECT_EQ(empty.instantiateInitialViewController(), nullptr);
}
