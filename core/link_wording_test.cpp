// The operator's sentences about ports and servers, letter for letter, for
// every kind of event and reason the transports report.
#include "core/link_wording.h"
#include "core/recording_notices.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using core::LinkEvent;
using core::LinkEventKind;
using core::LinkMedium;
using core::LinkReason;

namespace {

// Fixes the peer and both pauses, so that the TCP loss cases differ only in reason and system
// text; the pauses of 1000 ms and 30000 ms must read as 1 and 30 seconds.
LinkEvent tcpLost(LinkReason reason, std::string systemError = {})
{
    return {.medium = LinkMedium::Tcp, .kind = LinkEventKind::Lost, .peer = "10.0.0.7:502", .reason = reason,
        .systemError = std::move(systemError), .retry = 1000ms, .longestRetry = 30000ms};
}

// The expected sentence is spelled out here and not taken from the code under test, so a change of
// wording there makes the cases fail.
std::string tcpLostText(const std::string& why)
{
    return "Нет связи с сервером Modbus TCP 10.0.0.7:502: " + why
        + "; соединение устанавливается заново (через 1 с, затем реже, до 30 с)";
}

TEST(LinkWording, EveryEventReadsAsTheOperatorKnowsIt)
{
    // Each row pairs an event with its full sentence. Members a row does not name keep the
    // defaults of LinkEvent, such as reason None. An empty port name is kept as it is and leaves
    // nothing between "!!!" and the space that follows.
    const struct {
        LinkEvent event;
        std::string text;
    } cases[] = {
        {{.medium = LinkMedium::Serial, .kind = LinkEventKind::OpenFailed, .peer = "COM3", .speed = 9600},
            "Ошибка!!!COM3 небыл открыт  на скорости 9600"},
        {{.medium = LinkMedium::Serial, .kind = LinkEventKind::OpenFailed, .peer = "", .speed = 1},
            "Ошибка!!! небыл открыт  на скорости 1"},
        {{.medium = LinkMedium::Serial, .kind = LinkEventKind::Lost, .peer = "/dev/ttyUSB0",
             .reason = LinkReason::HungUp, .retry = 3000ms, .longestRetry = 3000ms},
            "Порт /dev/ttyUSB0 потерян (линия оборвалась); он открывается заново каждые 3 с"},
        {{.medium = LinkMedium::Serial, .kind = LinkEventKind::Restored, .peer = "/dev/ttyUSB0"},
            "Порт /dev/ttyUSB0 снова открыт"},
        {{.medium = LinkMedium::Serial, .kind = LinkEventKind::Opened, .peer = "/dev/ttyUSB0"},
            "Порт /dev/ttyUSB0 открыт"},
        {tcpLost(LinkReason::AddressNotFound, "Name or service not known"),
            tcpLostText("адрес не найден (Name or service not known)")},
        {tcpLost(LinkReason::NoAddress), tcpLostText("нет адресов")},
        {tcpLost(LinkReason::ConnectFailed, "Connection refused"), tcpLostText("Connection refused")},
        {tcpLost(LinkReason::NotSent), tcpLostText("запрос не отправлен")},
        {tcpLost(LinkReason::Closed), tcpLostText("соединение разорвано")},
        {tcpLost(LinkReason::ReplyCut), tcpLostText("ответ оборван")},
        {tcpLost(LinkReason::StreamBroken), tcpLostText("поток ответов нарушен")},
        {{.medium = LinkMedium::Tcp, .kind = LinkEventKind::Restored, .peer = "plc.local:1502"},
            "Связь с сервером Modbus TCP plc.local:1502 восстановлена"},
    };
    // EXPECT and not ASSERT, so that one wrong sentence does not hide the rows after it.
    for (const auto& c : cases)
        EXPECT_EQ(core::linkEventText(c.event), c.text);
}

TEST(LinkWording, NoticesDoNotWait)
{
    core::testing::RecordingNotices notices;
    // The callback refers to the recorder, which is declared first and so is destroyed last.
    const core::LinkEvents events = core::linkEventNotices(notices);
    events({.medium = LinkMedium::Serial, .kind = LinkEventKind::Restored, .peer = "COM1"});
    // Must stop the test on failure, because the next lines read element 0.
    ASSERT_EQ(notices.notices().size(), 1u);
    EXPECT_EQ(notices.notices()[0].text, "Порт COM1 снова открыт");
    EXPECT_FALSE(notices.notices()[0].blocking) << "acquisition goes on while it is shown";
}

TEST(LinkWording, SetpointRefusalNamesControllerChannelRegisterAndReason)
{
    core::testing::RecordingNotices notices;
    const core::SetpointRefusals refusals = core::setpointRefusalNotices(notices);
    // Filled by position: TCP flag, unit, channel code, register, outcome. The flag true must give
    // "(TCP)", and exception code 3 must come out as the words after the colon, so the order of
    // SetpointRefusal's members matters here.
    refusals({true, 4, "S9", 200, {core::ModbusError::Exception, 3}});
    ASSERT_EQ(notices.notices().size(), 1u);
    EXPECT_EQ(notices.notices()[0].text,
        "Устройство 4 (TCP) отказало в чтении уставки S9 (регистр 200): исключение 3: недопустимое значение данных");
    EXPECT_FALSE(notices.notices()[0].blocking) << "acquisition goes on while it is shown";
}

} // namespace
