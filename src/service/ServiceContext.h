#pragma once

#include <functional>

namespace qv {

class CatalogTree;
class Clock;
class EventList;
class LogPage;
class Notifier;
class SecretProtector;
class Stores;
struct AppSettings;

// What the service commands work on. The program core owns all of it for
// the whole run and hands it over by reference.
struct ServiceContext
{
    Stores &stores;
    CatalogTree &catalog;
    EventList &events;
    LogPage &log;      // the "Logs" page
    LogPage &memoLogs; // the hidden diagnostic log
    Notifier &notifier;
    const Clock &clock;
    const AppSettings &settings;
    const SecretProtector &secrets;
    // Runs the selection handling again for the selected catalog node.
    std::function<void()> reselect;
};

} // namespace qv
