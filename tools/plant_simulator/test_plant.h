// A small channel base for the simulator's tests: a WORD, a DWORD and a FLOAT
// holding register, a discrete input, a set-point on the serial line and a
// FLOAT on TCP.
#pragma once

#include "formats/channel_base.h"
#include "tools/plant_simulator/register_map.h"

#include <string>

namespace plantsim::test {

inline std::string testChannelBase()
{
    return "T1\\Temperature/C(0.000,150.000)40.000;90.000[30.000|100.000]R>0<1#1$4096:1~a~свойство~1~1~WORD\r\r\n"
           "F1\\Flow/m3(0.000,1000.000)200.000;800.000[100.000|900.000]R>0<1#1$4097:2~a~свойство~1~2~DWORD\r\r\n"
           "P1\\Pressure/kPa(0.000,10.000)2.000;8.000[1.000|9.000]R>0<1#1$4099:0~a~свойство~1~3~FLOAT\r\r\n"
           "D1\\Pump/-(0.000,1.000)0.000;1.000[-1.000|2.000]R>0<1#2$100:0~d~выход~2~1~WORD\r\r\n"
           "S1\\Set-point/C(0.000,150.000)50.000;90.000[40.000|100.000]W>0<0#1$40:1~a~свойство~1~4~WORD\r\r\n"
           "Q1\\Gas/%(0.000,1.000)0.000;0.500[0.000|0.800]R>0<0#5$0:3~a~Lan~5~1~FLOAT\r\r\n";
}

inline RegisterMap testMap()
{
    return buildRegisterMap(formats::parseStationChannelBase(testChannelBase()));
}

} // namespace plantsim::test
