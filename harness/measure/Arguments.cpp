/*
 * Reads a command line into the caller's variables. Text and Count record an option with a pointer
 * to its destination and return the object, so calls chain. Parse then walks argv and writes
 * through those pointers, so the destinations must outlive it.
 */
#include "Arguments.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <utility>

namespace chromule::measure {

Arguments::Arguments(std::string program) : program_(std::move(program)) {}

Arguments& Arguments::Text(std::string name, std::string value, std::string& into, bool required)
{
    options_.push_back({std::move(name), std::move(value), &into, nullptr, required});
    return *this;
}

Arguments& Arguments::Count(std::string name, int& into)
{
    options_.push_back({std::move(name), "N", nullptr, &into, false});
    return *this;
}

bool Arguments::Parse(int argc, char** argv) const
{
    std::vector<bool> given(options_.size(), false);
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const auto option =
            std::find_if(options_.begin(), options_.end(), [&a](const Option& o) { return o.name == a; });
        // A known name at the very end of argv fails like an unknown one. Values read before the
        // failure stay written.
        if (option == options_.end() || i + 1 == argc) {
            PrintUsage();
            return false;
        }
        // Takes the next argument as the value whatever it looks like, even another option's name.
        const char* value = argv[++i];
        // One of the two pointers is set. A count of "0", "-5" or "abc" becomes 1.
        if (option->text != nullptr) {
            *option->text = value;
        } else {
            *option->count = std::max(1, std::atoi(value));
        }
        given[static_cast<std::size_t>(option - options_.begin())] = true;
    }
    for (std::size_t i = 0; i < options_.size(); ++i) {
        if (options_[i].required && !given[i]) {
            std::fprintf(stderr, "%s: needs %s\n", program_.c_str(), options_[i].name.c_str());
            PrintUsage();
            return false;
        }
    }
    return true;
}

void Arguments::PrintUsage() const
{
    std::string usage = "usage: " + program_;
    for (const Option& o : options_) {
        const std::string option = o.name + " " + o.value;
        usage += o.required ? " " + option : " [" + option + "]";
    }
    std::fprintf(stderr, "%s\n", usage.c_str());
}

} // namespace chromule::measure
