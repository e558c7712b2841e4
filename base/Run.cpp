#include "base/Run.h"

namespace zel {
namespace {

Run* gCurrent = nullptr;

}  // namespace

Run::Run() : mOuter(gCurrent) {
    gCurrent = this;
}

Run::~Run() {
    for (Holding& holding : mHoldings) {
        if (holding.object != nullptr) holding.release(holding.object);
        holding = Holding{};
    }
    gCurrent = mOuter;
}

Run& Run::current() {
    if (gCurrent != nullptr) return *gCurrent;
    // No run was made for this process: one lives as long as the process does.
    static Run whole;
    return whole;
}

}  // namespace zel
