// The uploads of one pass: the jobs it queues and what each one sent.
#pragma once

#include <string>
#include <variant>

#include "package/transfer_error.hpp"
#include "syncfolder/scan.hpp"
#include "syncfolder/store.hpp"

namespace ridez_desktop::syncfolder::contents {

// One upload to do.
struct Job {
    // A recorded file whose local content changed.
    struct Version {
        Record record;
    };
    // A local file no record accounts for; given its drive folder and leaf
    // name when it starts.
    struct New {
        scan::LocalItem item;
    };
    std::variant<Version, New> kind;
};

// The outcome of one upload job.
struct Sent {
    struct Uploaded {
        std::string path;
    };
    struct Nothing {};
    // Changed on both sides meanwhile.
    struct Conflict {
        Record record;
        scan::LocalItem item;
    };
    // Changed while it was read or packed; waits for a later pass.
    struct Unsettled {
        scan::LocalItem item;
    };
    struct Failed {
        std::string path;
        upload::TransferError error;
    };
    struct Issue {
        std::string path;
        std::string text;  // the user's text
    };
    std::variant<Uploaded, Nothing, Conflict, Unsettled, Failed, Issue> kind;
};

}  // namespace ridez_desktop::syncfolder::contents
