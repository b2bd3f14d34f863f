// libmosquitto, opened when a run first publishes rather than when the
// program starts: the library brings the TLS libraries with it, and a station
// that publishes nothing (or a program only asked for its version) has no use
// for either.
//
// Threading contract. loadMosquittoLibrary() may be called from any thread,
// any number of times; the library is opened and set up once for the process
// and stays open. mosquittoLibrary() is for code that runs after a load that
// succeeded.
#pragma once

#include <mosquitto.h>

#include <string>

namespace publish {

// The library's functions this station calls: the member, the library's name.
#define STATION_MOSQUITTO_FUNCTIONS(X)                                                                                 \
    X(lib_init, mosquitto_lib_init)                                                                                    \
    X(create, mosquitto_new)                                                                                           \
    X(destroy, mosquitto_destroy)                                                                                      \
    X(strerror, mosquitto_strerror)                                                                                    \
    X(int_option, mosquitto_int_option)                                                                                \
    X(connect_callback_set, mosquitto_connect_callback_set)                                                            \
    X(disconnect_callback_set, mosquitto_disconnect_callback_set)                                                      \
    X(publish_callback_set, mosquitto_publish_callback_set)                                                            \
    X(message_v5_callback_set, mosquitto_message_v5_callback_set)                                                      \
    X(will_set, mosquitto_will_set)                                                                                    \
    X(username_pw_set, mosquitto_username_pw_set)                                                                      \
    X(tls_set, mosquitto_tls_set)                                                                                      \
    X(connect_async, mosquitto_connect_async)                                                                          \
    X(disconnect, mosquitto_disconnect)                                                                                \
    X(loop, mosquitto_loop)                                                                                            \
    X(loop_read, mosquitto_loop_read)                                                                                  \
    X(loop_write, mosquitto_loop_write)                                                                                \
    X(loop_misc, mosquitto_loop_misc)                                                                                  \
    X(socket, mosquitto_socket)                                                                                        \
    X(want_write, mosquitto_want_write)                                                                                \
    X(publish, mosquitto_publish)                                                                                      \
    X(publish_v5, mosquitto_publish_v5)                                                                                \
    X(subscribe, mosquitto_subscribe)                                                                                  \
    X(pub_topic_check, mosquitto_pub_topic_check)                                                                      \
    X(property_read_string, mosquitto_property_read_string)                                                            \
    X(property_read_binary, mosquitto_property_read_binary)                                                            \
    X(property_add_binary, mosquitto_property_add_binary)                                                              \
    X(property_free_all, mosquitto_property_free_all)

struct MosquittoLibrary {
#define STATION_MOSQUITTO_MEMBER(member, function) decltype(&::function) member = nullptr;
    STATION_MOSQUITTO_FUNCTIONS(STATION_MOSQUITTO_MEMBER)
#undef STATION_MOSQUITTO_MEMBER
};

// Opens and sets up the library; false, with the reason in error, when it
// cannot be opened or lacks a function.
bool loadMosquittoLibrary(std::string& error);
const MosquittoLibrary& mosquittoLibrary();

} // namespace publish
