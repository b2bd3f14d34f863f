// plantsim: the plant of the channel base in the working directory, as Modbus
// slaves on a pseudo-terminal (RTU) and on TCP.
#include "formats/cp1251.h"
#include "formats/text_file.h"
#include "platform/option_parser.h"
#include "platform/program_start.h"
#include "tools/plant_simulator/plant_model.h"
#include "tools/plant_simulator/register_map.h"
#include "tools/plant_simulator/server.h"
#include "tools/plant_simulator/slave.h"

#include <charconv>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr const char* kDescription =
    "Modbus-ведомые для каждого устройства базы каналов \"chanel.bas\" рабочего каталога\n"
    "(её первых 17 каналов, как их читает станция);\n"
    "процесс описывает \"plant.txt\" рядом с ней (без него — плавное случайное блуждание).";

constexpr const char* kCommands =
    "Команды на стандартном входе, по одной в строке:\n"
    "  silent УСТРОЙСТВО              не отвечать\n"
    "  answer УСТРОЙСТВО              снова отвечать как положено\n"
    "  exception УСТРОЙСТВО РЕГИСТР КОД  отвечать на этот регистр исключением\n"
    "  garble УСТРОЙСТВО              искажать ответы (CRC в RTU, номер транзакции в TCP)\n"
    "  delay УСТРОЙСТВО МС            отвечать с задержкой\n"
    "  values                         код и значение каждого канала\n"
    "  list                           карта регистров, как --list\n"
    "  quit                           выйти\n";

struct Options {
    plantsim::ServerOptions server;
    std::uint64_t seed = 0;
    // A flag of its own, because 0 is also a seed the user may give: "--seed 0" must not be
    // replaced by a random one.
    bool seedGiven = false;
    plantsim::WordOrder order = plantsim::WordOrder::ABCD;
    std::vector<std::string> faults;
    bool list = false;
};

platform::OptionParser optionParser()
{
    platform::OptionParser p({"plantsim", platform::Language::Russian, {}, kDescription, kCommands});
    p.value("--rtu", "ПУТЬ", "символическая ссылка ПУТЬ на псевдотерминал линии RTU");
    p.value("--tcp", "ХОСТ:ПОРТ", "Modbus TCP для каналов класса Lan (по умолчанию 127.0.0.1:1502)");
    p.flag("--no-tcp", "без TCP");
    p.value("--seed", "N", "начальное число генератора, чтобы значения повторялись");
    p.value("--word-order", "ПОРЯДОК", "ABCD (по умолчанию), CDAB, BADC или DCBA для DWORD и FLOAT");
    p.value("--fault", "\"КОМАНДА\"", "неисправность с самого начала (как команда ниже), можно повторять");
    p.flag("--list", "напечатать карту регистров и выйти");
    return p;
}

// Succeeds only when the whole text is one number that fits T. from_chars skips no leading space
// and stops at the first foreign character, so "15x" leaves end short of the text's end and is
// refused; empty text and overflow set ec. With an unsigned T such as the seed's, a minus sign is
// refused too.
template <typename T>
bool parseNumber(const std::string& text, T& out)
{
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return ec == std::errc() && end == text.data() + text.size();
}

// The values of the options, checked; nullopt when they were taken, otherwise
// the exit status.
std::optional<int> takeOptions(const platform::OptionParser& p, Options& o)
{
    o.list = p.isSet("--list");
    if (p.isSet("--no-tcp") && p.isSet("--tcp"))
        return p.usageError("--tcp и --no-tcp вместе не бывают");
    o.server.tcp = !p.isSet("--no-tcp");
    o.server.rtuLink = p.value("--rtu");
    if (p.isSet("--tcp")) {
        const std::string v = p.value("--tcp");
        const std::size_t colon = v.rfind(':');
        int port = 0;
        // The npos test must come first: npos + 1 wraps to 0, so a bare "1502" would otherwise be
        // parsed as a port with no host. Port 0 passes, and the port really in use is asked from
        // the server later.
        if (colon == std::string::npos || !parseNumber(v.substr(colon + 1), port) || port < 0 || port > 65535)
            return p.usageError("--tcp: нужно ХОСТ:ПОРТ, например 127.0.0.1:1502");
        o.server.tcpHost = v.substr(0, colon);
        o.server.tcpPort = port;
    }
    if (p.isSet("--seed")) {
        if (!parseNumber(p.value("--seed"), o.seed))
            return p.usageError("--seed: нужно целое неотрицательное число");
        o.seedGiven = true;
    }
    if (p.isSet("--word-order") && !plantsim::parseWordOrder(p.value("--word-order"), o.order))
        return p.usageError("--word-order: ABCD, CDAB, BADC или DCBA");
    o.faults = p.values("--fault");
    // The link is named relative to where plantsim was started.
    if (!o.server.rtuLink.empty())
        o.server.rtuLink = std::filesystem::absolute(o.server.rtuLink).string();
    // Changing the directory comes last, since absolute() above resolves the link against the
    // current directory. A failure here becomes the exit status of the program, like a usage
    // error.
    return p.enterDirectory();
}

} // namespace

// Builds the plant in the order of its dependencies: channel base, register map, behaviours,
// model, slaves, server. The model keeps a reference to the map, so the map must be declared
// before it and outlive it. Unreadable or unsound data and a failed open end with status 1; bad
// options and bad --fault commands end with the parser's usage status.
int main(int argc, char** argv)
{
    platform::ignoreFileSizeSignal();
    platform::OptionParser parser = optionParser();
    if (const auto status = parser.parse(argc, argv))
        return *status;
    Options o;
    if (const auto status = takeOptions(parser, o))
        return *status;

    const formats::StationChannelBase base = formats::readStationChannelBase();
    if (!base.ok()) {
        std::fprintf(stderr, "plantsim: %s\n", base.error.c_str());
        return 1;
    }
    const plantsim::RegisterMap map = plantsim::buildRegisterMap(base.channels);
    // Warnings are printed before the map is judged, so channels that were left out are named even
    // when the map is then refused.
    for (const std::string& w : map.warnings)
        std::fprintf(stderr, "plantsim: %s\n", w.c_str());
    if (!map.ok()) {
        std::fprintf(stderr, "plantsim: %s\n", map.error.c_str());
        return 1;
    }
    // Listing needs only the map, so it ends here before plant.txt is read or a line is opened,
    // and works even with a faulty plant.txt.
    if (o.list) {
        std::fputs(plantsim::registerListing(map).c_str(), stdout);
        return 0;
    }

    // One behaviour per channel, in the map's order. These stay in force when there is no
    // plant.txt; a sound one replaces the whole vector below, while a faulty one stops the program
    // instead of falling back to them.
    std::vector<plantsim::Behaviour> behaviours = plantsim::defaultBehaviours(map);
    std::string process = "плавное случайное блуждание (нет plant.txt)";
    if (std::filesystem::exists(plantsim::kPlantFileName)) {
        const formats::FileBytes file = formats::readFileBytes(plantsim::kPlantFileName);
        if (!file.ok()) {
            std::fprintf(stderr, "plantsim: %s\n", file.error.c_str());
            return 1;
        }
        plantsim::PlantFile plant = plantsim::parsePlant(formats::decodeTextFile(file.bytes), map);
        if (!plant.ok()) {
            std::fprintf(stderr, "plantsim: %s\n", plant.error.c_str());
            return 1;
        }
        behaviours = std::move(plant.behaviours);
        process = plantsim::kPlantFileName;
    }
    // The drawn seed goes into o.seed so that the ready line prints it: passing that number to
    // --seed repeats the same sequence of values.
    if (!o.seedGiven)
        o.seed = std::random_device{}();

    plantsim::PlantModel model(map, std::move(behaviours), o.seed);
    plantsim::Slaves slaves(map, model, o.order);
    // Start-up faults go through the same command() as the lines typed later, and before the
    // server opens, so the first request already meets them. The first refused command ends the
    // start.
    for (const std::string& f : o.faults) {
        bool ok = false;
        const std::string said = slaves.command(f, ok);
        if (!ok)
            return parser.usageError("--fault \"" + f + "\": " + said);
    }
    plantsim::PlantServer server(map, model, slaves);
    if (const std::string error = server.open(o.server); !error.empty()) {
        std::fprintf(stderr, "plantsim: %s\n", error.c_str());
        return 1;
    }
    // One line when everything listens: tests and scripts wait for it.
    std::string where = "RTU " + server.terminalPath();
    if (!o.server.rtuLink.empty())
        where += " (ссылка " + o.server.rtuLink + ")";
    if (o.server.tcp)
        where += ", TCP " + o.server.tcpHost + ":" + std::to_string(server.tcpPort());
    // PlantsimPeer reads this line: it looks for "готов", then for ", TCP " and the number after
    // the next colon. Changing that wording or order breaks its ready() or its port.
    std::printf("plantsim: готов: %s; каналов %zu; процесс: %s; seed %llu\n", where.c_str(), map.channels.size(),
        process.c_str(), static_cast<unsigned long long>(o.seed));
    // Standard output to a pipe is fully buffered, so without the flush a waiting script would not
    // see the line while run() is serving.
    std::fflush(stdout);
    return server.run();
}
