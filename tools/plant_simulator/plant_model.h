// The process behind the registers: per channel a signal that moves in fixed
// steps of simulated time, read from "plant.txt" or, for a channel it does not
// name, a smooth random walk inside the technological limits (a discrete
// channel switching on and off, a set-point holding the middle of its limits).
//
// plant.txt, one channel a line ("#" starts a comment):
//   CODE const value=V
//   CODE wave mean=M amplitude=A period=S [phase=DEG]
//   CODE walk [low=L] [high=H] [period=S]
//   CODE lag of=CODE tau=S [gain=G] [offset=O]     first-order lag toward G × that channel + O
//   CODE switch on=S off=S                           mean times on and off, in seconds
//   CODE setpoint value=V                            the register's value before the first write
// and on any measured line: noise=SIGMA (added to every sample),
// excursion=S (mean time between excursions past an alarm limit),
// excursion_for=S (how long one lasts, 30 by default), excursion_to=high|low.
#pragma once

#include "tools/plant_simulator/register_map.h"

#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace plantsim {

inline constexpr const char* kPlantFileName = "plant.txt";

struct Behaviour {
    enum class Kind { Walk, Const, Wave, Lag, Switch, SetPoint };
    Kind kind = Kind::Walk;
    double value = 0;                  // const, setpoint
    double mean = 0, amplitude = 0;    // wave
    double period = 300, phase = 0;    // wave, walk (seconds, degrees)
    double low = 0, high = 0;          // walk
    int of = -1;                       // lag: the channel followed
    double tau = 60, gain = 1, offset = 0;
    double on = 600, off = 60;         // switch
    double noise = 0;
    double excursionEvery = 0;         // 0: never
    double excursionFor = 30;
    bool excursionLow = false;
};

// The behaviour of every channel of the map, in its order.
struct PlantFile {
    std::vector<Behaviour> behaviours;
    std::string error; // "plant.txt, строка N: …"; empty when the text was sound

    bool ok() const { return error.empty(); }
};

std::vector<Behaviour> defaultBehaviours(const RegisterMap& map);
PlantFile parsePlant(std::string_view text, const RegisterMap& map);

// Advanced only by its owner; values are a function of the seed and the number
// of steps taken, so two models with one seed give the same values.
class PlantModel {
public:
    static constexpr double kStepSeconds = 0.1;

    PlantModel(const RegisterMap& map, std::vector<Behaviour> behaviours, std::uint64_t seed);

    // Takes every whole step up to `seconds` of simulated time.
    void advanceTo(double seconds);
    // The simulated time of the current values (0 right after construction).
    double time() const { return static_cast<double>(m_steps - 1) * kStepSeconds; }

    double value(int channel) const { return m_states[static_cast<std::size_t>(channel)].out; }
    // A set-point written by the station.
    void setValue(int channel, double value);

private:
    struct State {
        std::mt19937_64 rng;
        double x = 0, y = 0, out = 0;
        bool on = false;
        double nextSwitch = 0;
        double excursionStart = 0;
    };

    void step();
    double exponential(State& s, double mean);
    double excursion(int channel, State& s, double t);

    const RegisterMap& m_map;
    std::vector<Behaviour> m_behaviours;
    std::vector<State> m_states;
    std::int64_t m_steps = 0; // steps taken, the first one at construction
};

} // namespace plantsim
