// The virtual devices' description file.
#include "fuzz/fuzz_support.h"
#include "platform/audio/virtual_devices.h"

// Both a parsed description and a refusal pass; only a fault inside the parser stops the run.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace tavrilen;
    (void)audio::parse_virtual_devices(fuzz::as_text(data, size), "/nenhuma/pasta");
    return 0;
}
