/*
 * Accepts a connect link and finishes at once without using it.
 */
#include "deployments/connect_links.hpp"

namespace mireva {

rt::Task<void> run_connect_link(App&, std::string) { co_return; }

}  // namespace mireva
