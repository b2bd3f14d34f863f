// plantsim: the plant of the channel base in the working directory, as Modbus
// slaves on a pseudo-terminal (RTU) and on TCP.
#include "formats/cp1251.h"
#include "formats/text_file.h"
#include "tools/plant_simulator/plant_model.h"
#include "tools/plant_simulator/register_map.h"
#include "tools/plant_simulator/server.h"
#include "tools/plant_simulator/slave.h"

#include <charconv>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr const char* kUsage =
    "Использование: plantsim [параметры]\n"
    "Modbus-ведомые для каждого устройства базы каналов \"chanel.bas\" рабочего каталога\n"
    "(её первых 17 каналов, как их читает станция);\n"
    "процесс описывает \"plant.txt\" рядом с ней (без него — плавное случайное блуждание).\n"
    "\n"
    "  --rtu ПУТЬ          символическая ссылка ПУТЬ на псевдотерминал линии RTU\n"
    "  --tcp ХОСТ:ПОРТ     Modbus TCP для каналов класса Lan (по умолчанию 127.0.0.1:1502)\n"
    "  --no-tcp            без TCP\n"
    "  --seed N            начальное число генератора, чтобы значения повторялись\n"
    "  --word-order ПОРЯДОК  ABCD (по умолчанию), CDAB, BADC или DCBA для DWORD и FLOAT\n"
    "  --fault \"КОМАНДА\"   неисправность с самого начала (как команда ниже), можно повторять\n"
    "  --list              напечатать карту регистров и выйти\n"
    "  --dir КАТАЛОГ       работать в КАТАЛОГЕ, а не в текущем\n"
    "  --help, --version   эта справка, версия программы\n"
    "\n"
    "Команды на стандартном входе, по одной в строке:\n"
    "  silent УСТРОЙСТВО              не отвечать\n"
    "  answer УСТРОЙСТВО              снова отвечать как положено\n"
    "  exception УСТРОЙСТВО РЕГИСТР КОД  отвечать на этот регистр исключением\n"
    "  garble УСТРОЙСТВО              искажать ответы (CRC в RTU, номер транзакции в TCP)\n"
    "  delay УСТРОЙСТВО МС            отвечать с задержкой\n"
    "  values, list, quit\n";

// What the command line asked for, with the defaults for what it left out. seedGiven tells an
// explicit --seed 0 from no seed at all, which the value alone could not.
struct Options {
    plantsim::ServerOptions server;
    std::uint64_t seed = 0;
    bool seedGiven = false;
    plantsim::WordOrder order = plantsim::WordOrder::ABCD;
    std::vector<std::string> faults;
    bool list = false;
    std::string dir;
};

// Returns 2, so callers can return its result directly as the exit status; failures of files or of
// the server end with 1 instead.
int usageError(const std::string& why)
{
    std::fprintf(stderr, "plantsim: %s\n(plantsim --help — справка)\n", why.c_str());
    return 2;
}

// Accepts the text only if the number fills it completely: "1502" passes, while "1502x", an empty
// text and a value too large for T fail. A minus sign fails for an unsigned T such as the seed.
template <typename T>
bool parseNumber(const std::string& text, T& out)
{
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return ec == std::errc() && end == text.data() + text.size();
}

// 0 when the options were read, otherwise the exit status.
int parseOptions(int argc, char** argv, Options& o)
{
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Takes the argument after the option and advances i, so the loop does not read it again
        // as an option. It returns false at the end of the command line and does not check whether
        // the value itself looks like an option.
        auto value = [&](std::string& out) {
            if (i + 1 >= argc)
                return false;
            out = argv[++i];
            return true;
        };
        std::string v;
        if (a == "--help") {
            std::fputs(kUsage, stdout);
            // A negative status means finished without error: main turns it into exit status 0,
            // whereas 0 here means carry on.
            return -1;
        } else if (a == "--version") {
            std::printf("plantsim %s\n", STATION_VERSION);
            return -1;
        } else if (a == "--dir") {
            if (!value(o.dir) || o.dir.empty())
                return usageError("--dir: нужен каталог");
        } else if (a == "--list") {
            o.list = true;
        } else if (a == "--no-tcp") {
            o.server.tcp = false;
        } else if (a == "--rtu") {
            if (!value(o.server.rtuLink) || o.server.rtuLink.empty())
                return usageError("--rtu: нужен путь ссылки");
        } else if (a == "--tcp") {
            const std::size_t colon = value(v) ? v.rfind(':') : std::string::npos;
            int port = 0;
            if (colon == std::string::npos || !parseNumber(v.substr(colon + 1), port) || port < 0 || port > 65535)
                return usageError("--tcp: нужно ХОСТ:ПОРТ, например 127.0.0.1:1502");
            // Of --tcp and --no-tcp the later one decides, because this switches TCP on again.
            o.server.tcp = true;
            o.server.tcpHost = v.substr(0, colon);
            o.server.tcpPort = port;
        } else if (a == "--seed") {
            if (!value(v) || !parseNumber(v, o.seed))
                return usageError("--seed: нужно целое неотрицательное число");
            o.seedGiven = true;
        } else if (a == "--word-order") {
            if (!value(v) || !plantsim::parseWordOrder(v, o.order))
                return usageError("--word-order: ABCD, CDAB, BADC или DCBA");
        } else if (a == "--fault") {
            if (!value(v))
                return usageError("--fault: нужна команда, например \"silent 2\"");
            o.faults.push_back(v);
        } else {
            return usageError("неизвестный параметр «" + a + "»");
        }
    }
    // Done after the loop, so the order of --dir and --rtu does not matter. The link path must be
    // made absolute before the directory changes, or it would be resolved inside the new one. An
    // empty link stays empty, because that means no link was asked for.
    if (!o.dir.empty()) {
        // The link is named relative to where plantsim was started.
        std::error_code ec;
        if (!o.server.rtuLink.empty())
            o.server.rtuLink = std::filesystem::absolute(o.server.rtuLink).string();
        // From here on relative names such as the channel base and plant.txt refer to the new
        // directory, so this has to precede the reading in main.
        std::filesystem::current_path(o.dir, ec);
        if (ec)
            return usageError("не удалось перейти в каталог «" + o.dir + "»: " + formats::errnoText(ec.value()));
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    Options o;
    if (const int status = parseOptions(argc, argv, o); status != 0)
        return status < 0 ? 0 : status;

    const formats::StationChannelBase base = formats::readStationChannelBase();
    if (!base.ok()) {
        std::fprintf(stderr, "plantsim: %s\n", base.error.c_str());
        return 1;
    }
    const plantsim::RegisterMap map = plantsim::buildRegisterMap(base.channels);
    // Warnings are printed before the error check, so they appear even when the map cannot be
    // used.
    for (const std::string& w : map.warnings)
        std::fprintf(stderr, "plantsim: %s\n", w.c_str());
    if (!map.ok()) {
        std::fprintf(stderr, "plantsim: %s\n", map.error.c_str());
        return 1;
    }
    // The listing needs only the register map, so it comes before plant.txt is read and works
    // whatever that file contains.
    if (o.list) {
        std::fputs(plantsim::registerListing(map).c_str(), stdout);
        return 0;
    }

    std::vector<plantsim::Behaviour> behaviours = plantsim::defaultBehaviours(map);
    std::string process = "плавное случайное блуждание (нет plant.txt)";
    // The file is optional, but once it exists it has to be readable and valid: an error ends the
    // program instead of falling back to the random walk, which would hide the mistake.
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
    // A random seed is chosen only if none was given. It is printed in the ready line, so a run
    // can be started again with the same --seed.
    if (!o.seedGiven)
        o.seed = std::random_device{}();

    plantsim::PlantModel model(map, std::move(behaviours), o.seed);
    plantsim::Slaves slaves(map, model, o.order);
    // Faults are applied before the server opens, so they are in force from the first request. A
    // rejected command ends the program with the usage status 2 and the reason returned by the
    // command.
    for (const std::string& f : o.faults) {
        bool ok = false;
        const std::string said = slaves.command(f, ok);
        if (!ok)
            return usageError("--fault \"" + f + "\": " + said);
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
    // The port is asked of the server after opening, not copied from the option.
    if (o.server.tcp)
        where += ", TCP " + o.server.tcpHost + ":" + std::to_string(server.tcpPort());
    std::printf("plantsim: готов: %s; каналов %zu; процесс: %s; seed %llu\n", where.c_str(), map.channels.size(),
        process.c_str(), static_cast<unsigned long long>(o.seed));
    // Output to a pipe is buffered in blocks, so without the flush a script could wait for the
    // ready line while run() is already serving.
    std::fflush(stdout);
    return server.run();
}
