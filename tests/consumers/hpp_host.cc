// A host written from the README's C++ example, built against the installed header.
#include <postbox.hpp>

#include <cstdio>

using namespace std::chrono_literals;

int main() {
  postbox::post("job", 7);
  const std::optional<postbox::Numbers> job = postbox::waitTake("job", 500ms);
  if (!job || job->param1 != 7) return 1;
  postbox::postText("note", "hello");
  const std::optional<std::string> note = postbox::takeText("note");
  if (!note || *note != "hello") return 1;
  postbox::post("job", 8);
  const auto next = postbox::waitTake("job");
  if (!next || next->param1 != 8) return 1;
  std::printf("postbox.hpp: %u, %s, %u\n", job->param1, note->c_str(), next->param1);
  return 0;
}
