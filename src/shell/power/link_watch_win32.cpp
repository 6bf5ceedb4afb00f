#include "shell/power/link_watch.h"

namespace pellvane::shell {

// Qt's network information follows Windows' own network list: nothing to add.
LinkWatch::LinkWatch(QObject* parent) : QObject(parent) {}

LinkWatch::~LinkWatch() = default;

void LinkWatch::read() {}

}  // namespace pellvane::shell
