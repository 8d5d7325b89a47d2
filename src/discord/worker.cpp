#include "discord/discord.hpp"

namespace corvane {

void discord_worker(std::shared_ptr<DiscordChannel> rx, DiscordShared shared, bool enabled) {
  (void)shared;
  (void)enabled;
  // The pipe protocol arrives with the presence work; until then the worker
  // only drains its queue so senders never pile up messages.
  for (;;) (void)rx->recv();
}

}  // namespace corvane
