#pragma once

// A benchmark's command line: "--name value" pairs, each read into a
// variable of the caller's, and the usage line made from them.

#include <string>
#include <vector>

namespace chromule::measure {

class Arguments {
public:
    // `program` names the benchmark in its messages.
    explicit Arguments(std::string program);

    // `value` names the value in the usage line ("P", "FILE"); a required
    // option must be given.
    Arguments& Text(std::string name, std::string value, std::string& into, bool required = false);
    // A count or a number of seconds: at least 1.
    Arguments& Count(std::string name, int& into);

    // False, with the usage on standard error, on an option it does not
    // know, one without its value, or a required one missing.
    bool Parse(int argc, char** argv) const;

private:
    struct Option {
        std::string name;
        std::string value;
        std::string* text = nullptr;
        int* count = nullptr;
        bool required = false;
    };

    void PrintUsage() const;

    std::string program_;
    std::vector<Option> options_;
};

} // namespace chromule::measure
