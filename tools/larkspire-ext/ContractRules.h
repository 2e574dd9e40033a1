// The rules of the client contract that check-client judges, each with where
// it is written: the README's "How the client connects" (the contract) or a
// bound of docs/ROBUSTNESS.md. One table, so that a report, its JSON and the
// tests name a rule the same way. Thread safety: constant data.
#pragma once

#include <string>
#include <vector>

struct ContractRule {
    std::string id;     // "stream.block"
    std::string rule;   // the rule, in a sentence
    std::string where;  // the document and section that state it
};

// Every rule, in the order a report lists them.
const std::vector<ContractRule>& contractRules();

// The rule of `id`; a rule whose text names the unknown id otherwise.
ContractRule contractRule(const std::string& id);
