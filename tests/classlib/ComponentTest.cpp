// Components with owners: who destroys whom, and the design state.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "classlib/Classes.h"

namespace {

// Probes append their name to a shared vector as they are destroyed, so the vector's order is the
// order of destruction. The tests build small owner trees, delete a root or a child, and compare
// that record or the owner's count; the last one follows the csDesigning bit from owner to owned.
// The vector is declared before the probes because their destructors write to it.
class Probe : public TComponent {
  public:
    Probe(TComponent* owner, std::vector<std::string>* freed, std::string name)
        : TComponent(owner), freed_(freed) {
        SetName(std::move(name));
    }
    ~Probe() override { freed_->push_back(Name()); }

  private:
    std::vector<std::string>* freed_;
};

TEST(Component, OwnerDestroysWhatItOwnsLastCreatedFirst) {
    std::vector<std::string> freed;
    auto* root = new Probe(nullptr, &freed, "root");
    auto* first = new Probe(root, &freed, "first");
    new Probe(root, &freed, "second");
    new Probe(first, &freed, "grandchild");
    ASSERT_EQ(root->ComponentCount(), 2);
    EXPECT_EQ(root->Components(0), first);
    EXPECT_EQ(first->Owner(), root);

    // "first" records itself before its own base frees "grandchild", which therefore comes last.
    delete root;
    // The destructor of a Probe runs before its base destroys what it owns.
    EXPECT_EQ(freed, (std::vector<std::string>{"root", "second", "first", "grandchild"}));
}

TEST(Component, ComponentFreedFirstLeavesItsOwner) {
    std::vector<std::string> freed;
    Probe root(nullptr, &freed, "root");
    auto* child = new Probe(&root, &freed, "child");
    // The child must drop out of root's list here, or root's destructor would delete it again at
    // the end of the scope.
    delete child;
    EXPECT_EQ(root.ComponentCount(), 0);
    EXPECT_EQ(freed, (std::vector<std::string>{"child"}));
}

TEST(Component, DesignStatePassesToOwnedComponents) {
    std::vector<std::string> freed;
    Probe root(nullptr, &freed, "root");
    auto* before = new Probe(&root, &freed, "before");
    EXPECT_FALSE(before->ComponentState() & csDesigning);

    root.SetDesigning(true);
    // Created after the switch, so it must take the state from its owner during construction.
    auto* after = new Probe(&root, &freed, "after");
    EXPECT_TRUE(root.ComponentState() & csDesigning);
    EXPECT_TRUE(before->ComponentState() & csDesigning);
    EXPECT_TRUE(after->ComponentState() & csDesigning);

    root.SetDesigning(false);
    EXPECT_FALSE(after->ComponentState() & csDesigning);
}

}  // namespace
