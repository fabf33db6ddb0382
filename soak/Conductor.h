// The soak run: one simulated camera at full USB speed, application
// processes fetching its pictures over and over, and a chaos loop that
// kills one with SIGKILL while it holds the camera for a picture and starts
// a new one in its place. It measures what the camera saw, what the
// applications saw and what the system kept (see Figures.h).
#pragma once

#include <cstdio>
#include <string>

#include "soak/Figures.h"

namespace soak {

struct SoakOptions {
    int processes = 8;
    int pictures = 10;  // on the camera
    int rounds = 10;    // each process fetches every picture this many times
    int kills = 8;
    unsigned seed = 0;       // 0: from the clock
    std::string program;     // this program, started as the applications
    std::string modulePath;  // the driver module they load
    int stallSeconds = 60;
    // Each process in an object namespace of its own, so the processes share
    // no camera lock: shows that interleaving is seen when it happens.
    bool separateNamespaces = false;
};

// Runs the soak, printing its progress and the figures to out.
Figures runSoak(const SoakOptions& options, std::FILE* out);

}  // namespace soak
