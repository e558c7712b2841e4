// What one run of the tool holds from one service call to the next, and the order in which it
// lets go of it.
#pragma once

namespace zel {

// The holdings, in the order the run releases them: whatever still reads an image's files
// goes before the image's mount is stopped.
enum class RunHolding {
    kParkedInput,  // the container a track report's first section closed (base/LocalOpen.cpp)
    kBluRayDisc,   // what the run worked out about a Blu-ray disc (platform/disc/bluray/)
    kDvdDisc,      // what the run worked out about a DVD (platform/disc/dvd/)
    kImageMounts,  // the images mounted, and the mount parked between sections
                   // (platform/image/run/)
    kCount
};

// `main` makes one before the first service call; its end releases every holding in
// RunHolding order, before the process ends. Code that merely links the services (tests, fuzz
// targets) makes none: one is made at the first holding asked for, and ends with the process,
// releasing in the same order.
class Run {
  public:
    Run();
    ~Run();
    Run(const Run&) = delete;
    Run& operator=(const Run&) = delete;

    // The current run's holding `which`, made empty the first time it is asked for. Each holding
    // is kept by one file, always as the same type.
    template <class T>
    static T& held(RunHolding which) {
        Holding& holding = current().mHoldings[static_cast<int>(which)];
        if (holding.object == nullptr)
            holding = {new T(), [](void* object) { delete static_cast<T*>(object); }};
        return *static_cast<T*>(holding.object);
    }

  private:
    struct Holding {
        void* object = nullptr;
        void (*release)(void*) = nullptr;
    };

    static Run& current();

    Holding mHoldings[static_cast<int>(RunHolding::kCount)];
    Run* mOuter = nullptr;
};

}  // namespace zel
