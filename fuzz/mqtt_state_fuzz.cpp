// The state file of the MQTT forward store on any bytes: a file either reads
// as a state or is refused with its reason, never anything between; a state
// that reads, saved and read again, is the same state, and reads under every
// archive period whose day holds its slot.
#include "fuzz/fuzz_support.h"
#include "formats/day_file.h"
#include "publish/forward_store.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // 4 January 2027, slot 40000 of a one-second day: a "now" for the range checks.
    const publish::SlotKey latest = publish::slotKey({2027, 1, 4}, 40000);
    const std::string path = fuzz::writeInput("mqtt.state", data, size);
    for (const int tPeriod : {1, 30}) {
        const publish::StateRead first = publish::loadForwardState(path, tPeriod, latest);
        if (first.kind != publish::StateRead::Kind::Read) {
            fuzz::check(first.kind == publish::StateRead::Kind::Damaged, "a file there is read or damaged");
            fuzz::check(first.state == publish::ForwardState{}, "a damaged file gives no state");
            fuzz::check(!first.problem.empty(), "a damaged file says why");
            continue;
        }
        fuzz::check(first.problem.empty(), "a state that reads has no problem");
        if (first.state.values)
            fuzz::check(*first.state.values <= latest && publish::keySlot(*first.state.values) >= 0
                    && publish::keySlot(*first.state.values) < formats::slotsPerFile(tPeriod),
                "a slot read lies in its day and not after now");
        fuzz::check(publish::saveForwardState(path, first.state) == 0, "a state is saved");
        const publish::StateRead back = publish::loadForwardState(path, tPeriod, latest);
        fuzz::check(back.kind == publish::StateRead::Kind::Read && back.state == first.state,
            "a saved state reads back the same", back.problem);
        fuzz::check(publish::formatForwardState(back.state) == fuzz::readBack(path), "saved as it is formatted");
    }
    return 0;
}
