// The headless station's input on any bytes: the command line parser, the
// line editor and the commands. A line the editor hands on carries no control
// character and stays bounded; no command leaves a set-point pending that its
// register cannot hold; what is printed holds no control character.
#include "core/station.h"
#include "fuzz/fuzz_support.h"
#include "platform/clock.h"
#include "platform/memory_settings.h"
#include "platform/notices.h"
#include "service/command_line.h"
#include "service/headless_commands.h"
#include "service/line_editor.h"
#include "service/printable.h"

#include <cstdio>
#include <vector>

namespace {

class SilentNotices final : public platform::Notices {
public:
    void notify(std::string_view, bool) override {}
};

bool hasControl(std::string_view s)
{
    for (const char ch : s) {
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x20 || c == 0x7F)
            return true;
    }
    return false;
}

struct Fixture {
    platform::MemorySettings settings;
    platform::SystemClock clock;
    SilentNotices notices;
    core::Station station{settings, clock, notices};
    Fixture()
    {
        core::ChannelDescription p;
        p.code = "P\x1b[2J"; // a code that would drive a terminal
        p.measured = 1;
        p.decimals = 2;
        p.kind = 'a';
        core::ChannelDescription sp = p;
        sp.code = "SP1";
        sp.measured = 0;
        sp.decimals = 3;
        core::ChannelDescription sp0 = sp;
        sp0.code = "SP0";
        sp0.decimals = 0;
        station.table().load({p, sp, sp0}, 1);
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view input(reinterpret_cast<const char*>(data), size);

    // The command line: arguments separated by NUL bytes.
    std::vector<std::string> args;
    for (std::size_t at = 0; at <= input.size() && args.size() < 15;) {
        const std::size_t end = std::min(input.find('\0', at), input.size());
        args.emplace_back(input.substr(at, end - at));
        at = end + 1;
    }
    // --help prints and --dir is only read: neither reaches the fuzzer's process.
    static std::FILE* const discard = std::fopen("/dev/null", "w");
    platform::OptionParser parser = service::serviceOptions();
    service::CommandLine cl;
    if (!parser.parse(args, discard, discard) && !service::takeOptions(parser, cl, discard) && cl.forSeconds)
        fuzz::check(*cl.forSeconds >= 0, "--for is never negative");

    static Fixture f;
    service::HeadlessCommands commands(f.station);
    service::LineEditor editor;
    for (const std::string& line : editor.feed(input)) {
        fuzz::check(!line.empty() && line.size() <= 4096 && !hasControl(line), "a clean, bounded line", line);
        // Start would run acquisition with its threads; it is not the parser's business.
        const std::size_t first = line.find_first_not_of(' ');
        if (first != std::string::npos && line.compare(first, 5, "start") == 0)
            continue;
        const auto r = commands.execute(line);
        for (const auto& out : r.out)
            fuzz::check(!hasControl(out), "printed lines hold no control character", out);
        for (int i = 1; i <= 2; ++i) {
            const core::ChannelRecord& rec = f.station.table().at(i);
            if (rec.written.load() == 0)
                fuzz::check(core::setpointRegisterValue(rec.currentValue(), rec.decimals).has_value(),
                    "a pending set-point fits its register");
        }
    }
    fuzz::check(editor.line().size() <= 4096 && !hasControl(editor.line()), "the line being typed stays clean");
    fuzz::check(!hasControl(service::printable(input)), "printable() leaves no control character");
    return 0;
}
