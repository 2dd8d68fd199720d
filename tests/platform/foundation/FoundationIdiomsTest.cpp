/*
 * Tests three small helpers: a weak self-reference whose bound calls do nothing once the owner is
 * destroyed or the reference is invalidated, an observer list whose removals during a notification
 * take effect from the next event, and a result type holding either a value or an error.
 */
#include "platform/foundation/ObserverList.h"
#include "platform/foundation/Result.h"
#include "platform/foundation/WeakSelf.h"
#include "support/QtPrinters.h"

#include <QStringList>
#include <gtest/gtest.h>
#include <functional>
#include <memory>
#include <vector>

namespace {

// Owner builds its WeakSelf from this, so pointers and bound calls taken from it stop reaching the
// object when Owner goes away, as the first test checks when the scope ends.
struct Owner {
    int calls = 0;
    platform::WeakSelf<Owner> weakSelf{this};
};

TEST(WeakSelf, BoundCallRunsOnlyWhileTheOwnerLives)
{
    std::function<void(int)> later;
    platform::WeakPtr<Owner> weak;
    {
        Owner owner;
        weak = owner.weakSelf.get();
        later = owner.weakSelf.bind([](Owner& self, int n) { self.calls += n; });
        later(2);
        EXPECT_EQ(owner.calls, 2);
        EXPECT_EQ(weak.get(), &owner);
    }
    EXPECT_EQ(weak.get(), nullptr);
    // later outlives the owner's scope; because weak now yields null, the bound call must return
    // without touching the object.
    later(5); // would write into freed memory if the guard failed (AddressSanitizer)
}

TEST(WeakSelf, InvalidateCutsOffEarlierPointersBeforeDestruction)
{
    Owner owner;
    const auto weak = owner.weakSelf.get();
    owner.weakSelf.invalidate();
    EXPECT_FALSE(weak);
    // bind returns a callable, invoked at once here; after invalidate it must not reach the
    // lambda, so calls stays 0 while the owner is still alive.
    owner.weakSelf.bind([](Owner& self) { ++self.calls; })();
    EXPECT_EQ(owner.calls, 0);
}

TEST(ObserverList, AnObserverRemovedWhileBeingToldStillHearsThatEventOnly)
{
    platform::ObserverList<int> list;
    QStringList heard;
    // second starts at 0 because the first lambda captures it by reference, and it only gets its
    // real token after add returns.
    platform::ObserverList<int>::Token second = 0;
    const auto first = list.add([&](int n) {
        heard << QStringLiteral("a%1").arg(n);
        // Removing second from inside first's callback still lets second hear event 1 but not
        // event 2, which gives a1, b1, a2.
        list.remove(second);
    });
    second = list.add([&](int n) { heard << QStringLiteral("b%1").arg(n); });
    EXPECT_NE(first, 0u);
    list.notify(1);
    list.notify(2);
    EXPECT_EQ(heard, QStringList({"a1", "b1", "a2"}));
    list.remove(first);
    EXPECT_TRUE(list.empty());
}

TEST(Result, HoldsEitherTheValueOrTheError)
{
    using R = platform::Result<QString, int>;
    const R good(QStringLiteral("v"));
    const R bad(7);
    EXPECT_TRUE(good.ok());
    EXPECT_EQ(good.value(), QStringLiteral("v"));
    EXPECT_FALSE(bad);
    EXPECT_EQ(bad.error(), 7);
    EXPECT_EQ(bad.valueOr(QStringLiteral("fallback")), QStringLiteral("fallback"));
    // value() on an error Result throws std::bad_variant_access, so the value and error are kept
    // as alternatives of a std::variant.
    EXPECT_THROW((void)bad.value(), std::bad_variant_access);
}

} // namespace
