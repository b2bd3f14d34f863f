/*
 * Turns a plant description into one Behaviour per channel and runs those behaviours as a
 * simulation in fixed steps. parsePlant starts from the defaults and replaces the entry of a
 * channel once its line has proved sound. Behaviours and states keep the order of map.channels,
 * because the model uses one index for a channel, its behaviour and its state. The constructor
 * seeds the generators, sets the starting values, settles the lags and takes the step for time 0;
 * from then on advanceTo drives step(), where a lag reads the output of the channel it follows.
 */
#include "tools/plant_simulator/plant_model.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>
#include <numbers>
#include <sstream>

namespace plantsim {

namespace {

double roundTo(double v, int decimals)
{
    // Halves go away from zero: 70.25 at one decimal is scaled to 702.5, rounded to 703 and
    // returned as 70.3.
    const double f = std::pow(10.0, decimals);
    return std::round(v * f) / f;
}

// The band a walk stays in: the technological limits, or the measuring range
// when the limits are not a band.
void walkBand(const Channel& c, double& low, double& high)
{
    low = std::min(c.techLow, c.techHigh);
    high = std::max(c.techLow, c.techHigh);
    // Equal limits, such as 0 and 0, fail this test, and so do NaN limits, which a plain high <=
    // low would let through.
    if (!(high > low)) {
        low = std::min(c.scaleLow, c.scaleHigh);
        high = std::max(c.scaleLow, c.scaleHigh);
    }
}

Behaviour defaultBehaviour(const Channel& c)
{
    Behaviour b;
    // The set-point test comes first, so a channel that is both a set-point and discrete holds a
    // value instead of switching.
    if (c.setPoint) {
        b.kind = Behaviour::Kind::SetPoint;
        b.value = roundTo((c.techLow + c.techHigh) / 2, c.decimals);
    } else if (c.discrete) {
        b.kind = Behaviour::Kind::Switch;
    } else {
        walkBand(c, b.low, b.high);
    }
    return b;
}

bool parseNumber(std::string_view text, double& out)
{
    // The whole text must be consumed: "1,5" stops at the comma and is refused. from_chars ignores
    // the locale but accepts "inf" and "nan", hence the isfinite test.
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return ec == std::errc() && end == text.data() + text.size() && std::isfinite(out);
}

const std::map<std::string_view, Behaviour::Kind> kKinds = {
    {"walk", Behaviour::Kind::Walk},
    {"const", Behaviour::Kind::Const},
    {"wave", Behaviour::Kind::Wave},
    {"lag", Behaviour::Kind::Lag},
    {"switch", Behaviour::Kind::Switch},
    {"setpoint", Behaviour::Kind::SetPoint},
};

// The keys each kind takes, and the ones it cannot do without.
struct KindKeys {
    std::vector<std::string_view> allowed;
    std::vector<std::string_view> required;
};

KindKeys keysOf(Behaviour::Kind kind)
{
    const std::vector<std::string_view> measured = {"noise", "excursion", "excursion_for", "excursion_to"};
    // Adds the noise and excursion keys to a kind's own. Switch and setpoint go without them,
    // since step() leaves those two kinds before it reaches noise and excursions.
    auto with = [&](std::vector<std::string_view> own) {
        own.insert(own.end(), measured.begin(), measured.end());
        return own;
    };
    switch (kind) {
    case Behaviour::Kind::Walk: return {with({"low", "high", "period"}), {}};
    case Behaviour::Kind::Const: return {with({"value"}), {"value"}};
    case Behaviour::Kind::Wave: return {with({"mean", "amplitude", "period", "phase"}), {"mean", "amplitude", "period"}};
    case Behaviour::Kind::Lag: return {with({"of", "tau", "gain", "offset"}), {"of", "tau"}};
    case Behaviour::Kind::Switch: return {{"on", "off"}, {"on", "off"}};
    case Behaviour::Kind::SetPoint: return {{"value"}, {"value"}};
    }
    return {};
}

} // namespace

std::vector<Behaviour> defaultBehaviours(const RegisterMap& map)
{
    std::vector<Behaviour> out;
    for (const Channel& c : map.channels)
        out.push_back(defaultBehaviour(c));
    return out;
}

PlantFile parsePlant(std::string_view text, const RegisterMap& map)
{
    PlantFile plant;
    plant.behaviours = defaultBehaviours(map);
    std::vector<bool> named(map.channels.size(), false);
    int lineNo = 0;
    for (std::string_view line : formats::splitLines(text)) {
        // Blank and comment lines count too, so the number in an error matches what an editor
        // shows.
        ++lineNo;
        auto fail = [&](const std::string& why) {
            plant.error = std::string(kPlantFileName) + ", строка " + std::to_string(lineNo) + ": " + why;
            return plant;
        };
        line = line.substr(0, line.find('#'));
        std::istringstream words{std::string(line)};
        std::string code, kindName;
        if (!(words >> code))
            continue;
        const Channel* channel = map.byCode(code);
        if (!channel)
            return fail("канала " + code + " нет среди обслуживаемых каналов");
        // byCode points into map.channels, so the distance from its start is the channel's index,
        // which is also its place in behaviours and named.
        const std::size_t at = static_cast<std::size_t>(channel - map.channels.data());
        if (named[at])
            return fail("канал " + code + " уже описан");
        named[at] = true;
        if (!(words >> kindName) || !kKinds.count(kindName))
            return fail("ожидался вид сигнала: walk, const, wave, lag, switch или setpoint");
        // Keys left out keep the channel's defaults, so a bare "walk" on an analogue channel uses
        // its default band. A discrete channel has no such band (low and high are both 0) and must
        // be given one.
        Behaviour b = defaultBehaviour(*channel);
        b.kind = kKinds.at(kindName);
        if ((b.kind == Behaviour::Kind::SetPoint) != channel->setPoint)
            return fail(channel->setPoint ? "канал " + code + " — уставка, её вид сигнала setpoint"
                                          : "канал " + code + " не уставка");
        const KindKeys keys = keysOf(b.kind);
        std::vector<std::string_view> seen;
        for (std::string word; words >> word;) {
            const std::size_t eq = word.find('=');
            const std::string key = word.substr(0, eq);
            const std::string value = eq == std::string::npos ? std::string() : word.substr(eq + 1);
            const auto allowed = std::find(keys.allowed.begin(), keys.allowed.end(), key);
            if (eq == std::string::npos || allowed == keys.allowed.end())
                return fail("«" + word + "» не параметр сигнала " + kindName);
            // Stores the view from the key table, not one of key, which is destroyed at the end of
            // this pass while seen is read after the loop.
            seen.push_back(*allowed);
            if (key == "of") {
                const Channel* followed = map.byCode(value);
                if (!followed || followed == channel)
                    return fail("of=" + value + ": нет такого другого канала");
                // Kept as an index because the model looks up the followed channel's state by
                // position.
                b.of = static_cast<int>(followed - map.channels.data());
                continue;
            }
            if (key == "excursion_to") {
                if (value != "high" && value != "low")
                    return fail("excursion_to принимает high или low");
                b.excursionLow = value == "low";
                continue;
            }
            double v = 0;
            if (!parseNumber(value, v))
                return fail("«" + value + "» не число");
            // These five end up as divisors: period, tau and excursion_for in step() and
            // excursion(), on and off as means in exponential(). Noise and excursion may be 0,
            // which switches them off.
            const bool positive = key == "period" || key == "tau" || key == "on" || key == "off" || key == "excursion_for";
            if ((positive && v <= 0) || (key == "noise" && v < 0) || (key == "excursion" && v < 0))
                return fail(key + " должно быть больше нуля");
            if (key == "value") b.value = v;
            else if (key == "mean") b.mean = v;
            else if (key == "amplitude") b.amplitude = v;
            else if (key == "period") b.period = v;
            else if (key == "phase") b.phase = v;
            else if (key == "low") b.low = v;
            else if (key == "high") b.high = v;
            else if (key == "tau") b.tau = v;
            else if (key == "gain") b.gain = v;
            else if (key == "offset") b.offset = v;
            else if (key == "on") b.on = v;
            else if (key == "off") b.off = v;
            else if (key == "noise") b.noise = v;
            else if (key == "excursion") b.excursionEvery = v;
            else if (key == "excursion_for") b.excursionFor = v;
        }
        for (std::string_view need : keys.required)
            if (std::find(seen.begin(), seen.end(), need) == seen.end())
                return fail("у сигнала " + kindName + " нет параметра " + std::string(need));
        // Checked after the whole line is read, since low and high come in either order and one
        // alone is paired with the default of the other: with a default band of 40 to 90, low=95
        // by itself is refused.
        if (b.kind == Behaviour::Kind::Walk && !(b.high > b.low))
            return fail("у walk low должно быть меньше high");
        plant.behaviours[at] = b;
    }
    return plant;
}

// The map is held by reference and must outlive the model. behaviours needs an entry for every
// channel of the map, in the same order, because it is indexed without a check.
PlantModel::PlantModel(const RegisterMap& map, std::vector<Behaviour> behaviours, std::uint64_t seed)
    : m_map(map)
    , m_behaviours(std::move(behaviours))
    , m_states(m_map.channels.size())
{
    for (std::size_t i = 0; i < m_states.size(); ++i) {
        // One generator per channel, so that a channel's signal does not
        // change when another channel is added or described otherwise.
        std::seed_seq seq{static_cast<std::uint32_t>(seed), static_cast<std::uint32_t>(seed >> 32),
            static_cast<std::uint32_t>(i)};
        State& s = m_states[i];
        s.rng.seed(seq);
        const Behaviour& b = m_behaviours[i];
        switch (b.kind) {
        case Behaviour::Kind::Walk:
            // Starts in the middle part of the band, between 55 and 75 for a band of 40 to 90.
            // With x equal to y the smoothed signal has no initial jump.
            s.x = s.y = s.out = b.low + (b.high - b.low) * std::uniform_real_distribution<double>(0.3, 0.7)(s.rng);
            break;
        case Behaviour::Kind::Switch:
            // The chance of starting on is the share of time spent on: with means of 600 and 60
            // seconds it is 600/660, about 0.91.
            s.on = std::bernoulli_distribution(b.on / (b.on + b.off))(s.rng);
            s.out = s.on ? 1 : 0;
            s.nextSwitch = exponential(s, s.on ? b.on : b.off);
            break;
        case Behaviour::Kind::Wave:
            s.y = s.out = b.mean + b.amplitude * std::sin(b.phase * std::numbers::pi / 180);
            break;
        default:
            s.y = s.out = b.value;
            break;
        }
        // Infinity keeps the start out of reach when a channel has no excursions.
        s.excursionStart = b.excursionEvery > 0 ? exponential(s, b.excursionEvery) : INFINITY;
    }
    // A lag starts settled at its target; its noise comes with the first step.
    // As many rounds as channels settle a chain of lags in any order.
    for (std::size_t round = 0; round < m_states.size(); ++round)
        for (std::size_t i = 0; i < m_states.size(); ++i) {
            // If channel 0 follows lag 1, which follows a set-point of 60, the first round gives
            // channel 0 a stale value and channel 1 its 60; the second round brings channel 0 to
            // 60.
            const Behaviour& b = m_behaviours[i];
            if (b.kind == Behaviour::Kind::Lag)
                m_states[i].y = m_states[i].out = b.gain * m_states[static_cast<std::size_t>(b.of)].out + b.offset;
        }
    // This step computes the samples for time 0, with noise and range clamping, and raises m_steps
    // to 1, which time() needs to return 0.
    step();
}

void PlantModel::advanceTo(double seconds)
{
    // The slack absorbs rounding: 0.2 + 0.1 is slightly more than 0.3 in binary, so without it
    // advanceTo(0.3) would stop a step early. A time already reached does nothing.
    while (time() + kStepSeconds <= seconds + 1e-9)
        step();
}

void PlantModel::setValue(int channel, double value)
{
    State& s = m_states[static_cast<std::size_t>(channel)];
    // step() never touches a set-point, so the value holds until the next write, and lags that
    // follow the channel see it from the next step on. For other kinds the next step computes out
    // anew.
    s.out = s.y = value;
}

double PlantModel::exponential(State& s, double mean)
{
    return std::exponential_distribution<double>(1.0 / mean)(s.rng);
}

// How far past its alarm limit an excursion takes a channel at time t: a
// rise over the first fifth of its time, a plateau, a fall over the last fifth.
double PlantModel::excursion(int channel, State& s, double t)
{
    const Behaviour& b = m_behaviours[static_cast<std::size_t>(channel)];
    if (t < s.excursionStart)
        return 0;
    const double into = t - s.excursionStart;
    if (into >= b.excursionFor) {
        // The next start is drawn from the end of this excursion, so two never overlap and
        // excursionEvery is the mean gap between them.
        s.excursionStart = t + exponential(s, b.excursionEvery);
        return 0;
    }
    const double edge = b.excursionFor / 5;
    // With excursionFor = 30 the edge is 6 seconds: 3 seconds in gives 0.5, from 6 to 24 seconds
    // gives 1, and 27 seconds gives 0.5 again.
    return std::clamp(std::min(into, b.excursionFor - into) / edge, 0.0, 1.0);
}

void PlantModel::step()
{
    const double dt = kStepSeconds;
    // Multiplying the step count, instead of adding up dt, keeps rounding errors from piling up
    // over a long run.
    const double t = static_cast<double>(m_steps) * kStepSeconds;
    for (std::size_t i = 0; i < m_states.size(); ++i) {
        const Behaviour& b = m_behaviours[i];
        const Channel& c = m_map.channels[i];
        State& s = m_states[i];
        switch (b.kind) {
        case Behaviour::Kind::SetPoint:
            continue;
        case Behaviour::Kind::Switch:
            // A loop, since a short on or off time can end within the same step. Adding to the old
            // switch time, not to t, keeps the drawn durations exact.
            while (t >= s.nextSwitch) {
                s.on = !s.on;
                s.nextSwitch += exponential(s, s.on ? b.on : b.off);
            }
            s.out = s.on ? 1 : 0;
            continue;
        case Behaviour::Kind::Const:
            break;
        case Behaviour::Kind::Wave:
            s.y = b.mean + b.amplitude * std::sin(2 * std::numbers::pi * t / b.period + b.phase * std::numbers::pi / 180);
            break;
        case Behaviour::Kind::Walk: {
            // A mean-reverting random walk around the middle of the band,
            // smoothed by a short lag so that its trend is a curve, not a scrawl.
            const double mid = (b.low + b.high) / 2;
            const double sd = (b.high - b.low) / 6;
            // a is the part of the deviation that survives a step, and sqrt(1 - a * a) scales the
            // noise so that the spread stays near sd whatever the step length. For a band of 40 to
            // 90, sd is about 8.3.
            const double a = std::exp(-dt / b.period);
            const double n = std::normal_distribution<double>()(s.rng);
            s.x = std::clamp(mid + (s.x - mid) * a + sd * std::sqrt(1 - a * a) * n, b.low, b.high);
            // y moves part of the way towards x, and both lie in the band, so the smoothed value
            // cannot leave it.
            s.y += (s.x - s.y) * (1 - std::exp(-dt / (b.period / 8)));
            break;
        }
        case Behaviour::Kind::Lag: {
            // Reads the followed channel's final output, with its noise and excursions. A channel
            // earlier in the list has already taken this step; a later one still shows the
            // previous step.
            const double target = b.gain * m_states[static_cast<std::size_t>(b.of)].out + b.offset;
            // The exponential form cannot overshoot, even when tau is much shorter than a step.
            s.y += (target - s.y) * (1 - std::exp(-dt / b.tau));
            break;
        }
        }
        // Noise and excursions go into this copy only; in y they would feed back into the next
        // step of a walk or lag.
        double v = s.y;
        if (b.noise > 0)
            v += std::normal_distribution<double>(0, b.noise)(s.rng);
        if (b.excursionEvery > 0) {
            const double span = std::abs(c.alarmHigh - c.alarmLow);
            // The target lies 5 % of the alarm span beyond the limit: with limits of 0 and 100 it
            // is 105, or -5 for a low excursion.
            const double past = b.excursionLow ? c.alarmLow - 0.05 * span : c.alarmHigh + 0.05 * span;
            // Called even if v is already past the target, because this call also schedules the
            // next excursion.
            const double k = excursion(static_cast<int>(i), s, t);
            if (b.excursionLow ? v > past : v < past)
                v += (past - v) * k;
        }
        // The measuring range has the last word, so an excursion target outside it is cut off at
        // the range's end. std::clamp needs ordered bounds, hence min and max.
        s.out = std::clamp(v, std::min(c.scaleLow, c.scaleHigh), std::max(c.scaleLow, c.scaleHigh));
    }
    ++m_steps;
}

} // namespace plantsim
