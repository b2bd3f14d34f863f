// The MQTT library stays unopened in a process until a run publishes: a
// publisher whose station has no broker set leaves it out.
#include "core/channel_table.h"
#include "core/recording_notices.h"
#include "core/run_threads.h"
#include "platform/clock.h"
#include "platform/memory_settings.h"
#include "publish/mosquitto_library.h"
#include "publish/mqtt_publisher.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

namespace {

bool libraryOpen()
{
    void* handle = ::dlopen("libmosquitto.so.1", RTLD_LAZY | RTLD_NOLOAD);
    if (handle)
        ::dlclose(handle);
    return handle != nullptr;
}

} // namespace

TEST(MosquittoLibrary, OpenedOnlyWhenARunPublishes)
{
    ASSERT_FALSE(libraryOpen()) << "this test's program must not link the MQTT library";
    platform::MemorySettings settings;
    core::ChannelTable table;
    platform::SystemClock clock;
    core::testing::RecordingNotices notices;
    core::RunThreadGroup threads;
    publish::MqttPublisher publisher;
    publisher.start(core::RunEnvironment{table, settings, clock, notices, 1}, threads);
    EXPECT_FALSE(publisher.status().enabled);
    EXPECT_FALSE(libraryOpen());

    std::string error;
    ASSERT_TRUE(publish::loadMosquittoLibrary(error)) << error;
    EXPECT_TRUE(error.empty());
    EXPECT_TRUE(libraryOpen());
    EXPECT_NE(publish::mosquittoLibrary().publish, nullptr);
}
