// The libraries' error boundary. Only the exception types of the layers below
// are named here (their classes live wholly in their headers), so the core
// links none of those layers.

#include <filesystem>
#include <new>

#include "platform/aaf/aaf.hpp"
#include "platform/cfb/cfb.hpp"
#include "platform/fs/fs.hpp"
#include "platform/process/process.hpp"
#include "velmora/core/core.hpp"

namespace velmora {

namespace {

template <class... Damage>
bool is_any(const std::exception& e) {
  return (... || (dynamic_cast<const Damage*>(&e) != nullptr));
}

}  // namespace

void rethrow_as_velmora_error() {
  try {
    throw;
  } catch (const Error&) {
    throw;
  } catch (const aaf::Error& e) {
    if (is_any<aaf::NotAafFile>(e)) throw NotAafFileError(e.what());
    if (is_any<aaf::Truncated>(e)) throw TruncatedFileError(e.what());
    if (is_any<aaf::Corrupt>(e)) throw FatalInputError(e.what());
    throw Error(e.what());
  } catch (const cfb::Error& e) {
    if (is_any<cfb::Truncated>(e)) throw TruncatedFileError(e.what());
    if (is_any<cfb::NotCompoundFile, cfb::Corrupt>(e)) throw FatalInputError(e.what());
    throw Error(e.what());
  } catch (const process::Error& e) {
    throw Error(e.what());
  } catch (const files::Error& e) {
    throw Error(e.what());
  } catch (const std::filesystem::filesystem_error& e) {
    throw Error(e.what());
  } catch (const std::bad_alloc&) {
    throw Error("There is not enough memory to finish this.");
  }
}

}  // namespace velmora
