// The "/generate-fennelwick-skill" command: it turns into a fixed prompt about one mini-app.

const COMMAND = "/generate-fennelwick-skill";

export type SkillCommand = { id: string | null } | null;

/** The command with its optional id, or null when the text is an ordinary message. */
export function parseSkillCommand(input: string): SkillCommand {
  const trimmed = input.trim();
  if (trimmed.slice(0, COMMAND.length).toLowerCase() !== COMMAND) return null;
  const rest = trimmed.slice(COMMAND.length);
  if (rest === "") return { id: null };
  if (!/^\s/.test(rest)) return null;
  const words = rest.trim().split(/\s+/);
  return words.length === 1 ? { id: words[0] } : null;
}

export const SKILL_WITHOUT_ID_TEXT = "Add a fennelwick id: /generate-fennelwick-skill <fennelwick-id>";

export function skillLoadFailedText(id: string): string {
  return `Could not load fennelwick ${id}.`;
}

export function skillPrompt({ id, slug, name }: { id: string; slug: string; name: string }): string {
  return [
    `Create or update the skill for the "${name}" fennelwick (ID: ${id}, slug: ${slug}).`,
    [
      "First, check whether a skill for this fennelwick already exists:",
      `1. Use list_skills to search for skills matching the fennelwick's name ("${name}"), slug ("${slug}"), or ID, and inspect likely matches with get_skill.`,
      "2. If a skill for this fennelwick exists, UPDATE it instead of creating a new one: open a draft of the existing skill and revise its content in place. Do not create a duplicate skill.",
      "3. Only create a new skill if no existing skill covers this fennelwick.",
    ].join("\n"),
    [
      "Next, study the fennelwick so the skill is grounded in reality:",
      "1. Read the fennelwick's component code to understand how it renders, groups, filters, and computes values from state.",
      "2. Use the fennelwick state tools (state_describe_schema, state_find_documents, read_state_docs) to inspect its collections and real documents.",
    ].join("\n"),
    [
      'Then write the skill as a markdown document with YAML frontmatter containing a "name" and a "description" that says when to use it. Mention the fennelwick\'s ID and slug in the skill body so future searches can find it. The skill should teach an agent how to correctly create, read, update, and move records in this fennelwick. Cover:',
      "- Each collection and its document schema, with a valid example document",
      "- Exact field rules the UI depends on (ID/enum values vs display labels, numbers vs strings, timestamp units, date formats, required fields) and what breaks in the UI when each rule is violated",
      "- How to insert new records, with the exact tool calls and a pre-insert checklist",
      "- How to update records and move them through any stage/status flows, including fields that must change together",
      "- How to diagnose records that exist but do not appear, with a symptom-to-cause quick reference",
    ].join("\n"),
    "Ground every rule in the actual component code and observed data. Do not invent fields, values, or behaviors.",
  ].join("\n\n");
}
