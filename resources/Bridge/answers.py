"""Which answers the agent can take for each of its requests.

An answer the agent cannot parse fails the work it was asked about (a command is not run, a turn
breaks), so "/reply" refuses it and the request keeps waiting. Requests of other methods are
answered as the client sends them.
"""

import json

# Refusing is always possible, even where a request lists only the approving answers it offers.
REFUSALS = ("decline", "cancel")
DECISIONS = {
    "item/commandExecution/requestApproval": ("accept", "acceptForSession", "decline", "cancel"),
    "item/fileChange/requestApproval": ("accept", "acceptForSession", "decline", "cancel"),
}
ELICITATION_ACTIONS = ("accept", "decline", "cancel")


def _shown(value):
    text = json.dumps(value, ensure_ascii=True)
    return text if len(text) <= 60 else text[:57] + "..."


def _named(decision):
    """A decision's name for a sentence: the text itself, or the key of an object decision."""
    if isinstance(decision, dict) and len(decision) == 1:
        return next(iter(decision))
    return decision if isinstance(decision, str) else _shown(decision)


def _choices(names):
    quoted = ['"%s"' % name for name in names]
    return quoted[0] if len(quoted) == 1 else ", ".join(quoted[:-1]) + " or " + quoted[-1]


def _decision_problem(method, params, result):
    decision = result.get("decision")
    offered = params.get("availableDecisions")
    if isinstance(offered, list) and offered:
        allowed = list(offered) + [refusal for refusal in REFUSALS if refusal not in offered]
    else:
        allowed = list(DECISIONS[method])
    if decision in allowed:
        return None
    names = []
    for choice in allowed:
        name = _named(choice)
        if name not in names:
            names.append(name)
    if decision is None:
        return 'Send the answer as {"decision": ...} with %s.' % _choices(names)
    return "This request cannot take the decision %s. Answer %s." % (_shown(decision), _choices(names))


def _answers_problem(params, result):
    answers = result.get("answers")
    if not isinstance(answers, dict):
        return 'Send the answers as {"answers": {question id: {"answers": [text]}}}.'
    questions = params.get("questions") if isinstance(params.get("questions"), list) else []
    known = {question.get("id") for question in questions if isinstance(question, dict)}
    for key, entry in answers.items():
        if known and key not in known:
            return "This request has no question %s." % _shown(key)
        texts = entry.get("answers") if isinstance(entry, dict) else None
        if not isinstance(texts, list) or not all(isinstance(text, str) for text in texts):
            return 'Send the answer to %s as {"answers": [text]}.' % _shown(key)
    return None


def _elicitation_problem(result):
    action = result.get("action")
    if action not in ELICITATION_ACTIONS:
        return "This request cannot take the action %s. Answer %s." % (_shown(action), _choices(ELICITATION_ACTIONS))
    content = result.get("content")
    if action != "accept" and content is not None:
        return 'A "%s" answer carries no content.' % action
    if content is not None and not isinstance(content, dict):
        return "Send the form's content as a JSON object."
    return None


def answer_problem(method, params, result):
    """The sentence that says why the agent cannot take this answer, or None when it can."""
    if method in DECISIONS:
        return _decision_problem(method, params, result)
    if method == "item/tool/requestUserInput":
        return _answers_problem(params, result)
    if method == "mcpServer/elicitation/request":
        return _elicitation_problem(result)
    return None
