// A run lets go of what it holds in the order base/Run.h states, whatever order the holdings
// were first asked for in, and when it ends rather than when the process does.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/Run.h"

namespace {

std::vector<std::string>& released() {
    static std::vector<std::string> names;
    return names;
}

template <int N>
struct Recorded {
    std::string name;
    ~Recorded() { released().push_back(name); }
};

TEST(Run, ReleasesItsHoldingsInTheStatedOrderWhenItEnds) {
    released().clear();
    {
        zel::Run run;
        // Asked for as a track report on an image does: mount, disc, the input last.
        zel::Run::held<Recorded<3>>(zel::RunHolding::kImageMounts).name = "mounts";
        zel::Run::held<Recorded<2>>(zel::RunHolding::kDvdDisc).name = "dvd";
        zel::Run::held<Recorded<1>>(zel::RunHolding::kBluRayDisc).name = "bluray";
        zel::Run::held<Recorded<0>>(zel::RunHolding::kParkedInput).name = "input";
        EXPECT_EQ(zel::Run::held<Recorded<3>>(zel::RunHolding::kImageMounts).name, "mounts")
            << "asked again, a holding is the one the run already holds";
        EXPECT_TRUE(released().empty());
    }
    EXPECT_EQ(released(), (std::vector<std::string>{"input", "bluray", "dvd", "mounts"}));
}

TEST(Run, ARunMadeWithinAnotherHoldsItsOwnAndGivesTheOuterOneBack) {
    released().clear();
    zel::Run outer;
    zel::Run::held<Recorded<0>>(zel::RunHolding::kParkedInput).name = "outer";
    {
        zel::Run inner;
        EXPECT_EQ(zel::Run::held<Recorded<0>>(zel::RunHolding::kParkedInput).name, "");
        zel::Run::held<Recorded<0>>(zel::RunHolding::kParkedInput).name = "inner";
    }
    EXPECT_EQ(released(), std::vector<std::string>{"inner"});
    EXPECT_EQ(zel::Run::held<Recorded<0>>(zel::RunHolding::kParkedInput).name, "outer");
}

}  // namespace
