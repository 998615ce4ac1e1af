#include "velmora/aaf_dictionary/aaf_dictionary.hpp"
