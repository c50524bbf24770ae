#include <cstdio>

int main() {
  std::puts("{\"app_version\":\"" TARVO_APP_VERSION "\"}");
  return 0;
}
