// create_new_session: the order of an import.
#include "velmora/live_session/internal.hpp"
#include "velmora/live_session/live_session.hpp"

namespace velmora {

std::size_t create_new_session(const InputReaders& /*readers*/, const std::filesystem::path& /*input*/,
                               const std::filesystem::path& /*out_als*/, std::optional<double> /*bpm*/,
                               std::optional<Features> /*features*/, std::optional<std::string> /*time_sig*/,
                               bool /*collect_media*/, CancelToken* /*token*/) {
  throw Error("The Live project builder is not available in this build yet.");
}

std::size_t create_new_session(const std::filesystem::path& input, const std::filesystem::path& out_als,
                               std::optional<double> bpm, std::optional<Features> features,
                               std::optional<std::string> time_sig, bool collect_media, CancelToken* token) {
  return create_new_session(readers::dispatcher(), input, out_als, bpm, std::move(features), std::move(time_sig),
                            collect_media, token);
}

}  // namespace velmora
