// Progress of a running long job (separation, tempo and key preparation, sections from a chart),
// as the status snapshot shows it.
#pragma once

#include <string>

namespace tavrilen::library {

struct JobProgress {
    std::string name;    // the job's name
    std::string stage;   // what it is doing now, as shown to the user ("Lendo a musica")
    float percent = 0;   // 0 to 100
    friend bool operator==(const JobProgress&, const JobProgress&) = default;
};

}  // namespace tavrilen::library
