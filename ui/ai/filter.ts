// Anything that looks as if it holds keys or tokens never goes to a model: files by their names,
// texts by the published formats of tokens, by secrets assigned to key-like names, by passwords in
// addresses and by the base64 body of a private key; file names are read with the same shapes.
import type { FileDiff } from "../shell/commands";

// ---- paths ----

/** An example or template of an environment file is written to be shared. */
const SHARED_ENV = /^(example|sample|template|dist|defaults?)$/;

function isEnvFile(lower: string): boolean {
  if (lower === ".env" || lower === ".envrc" || lower.startsWith(".env.")) return true;
  // `.env-prod`, `.env_prod`, `prod.env`, `prod-env`.
  const variant = /^\.env[-_](.+)$/.exec(lower)?.[1] ?? /^(.+)[.-]env$/.exec(lower)?.[1];
  return variant !== undefined && !SHARED_ENV.test(variant);
}

const KEY_EXTENSIONS = [".pem", ".key", ".p12", ".pfx", ".jks", ".keystore", ".tfvars", ".ppk", ".kdbx"];
// Credential files of tools, also as the copies editors and users leave beside them (`.npmrc.bak`).
const TOOL_CREDENTIALS = [".npmrc", ".pypirc", ".netrc", ".git-credentials", ".pgpass", ".htpasswd", ".my.cnf"];

function isSensitiveName(name: string, parent: string): boolean {
  const lower = name.toLowerCase();
  if (isEnvFile(lower)) return true;
  if (KEY_EXTENSIONS.some((ext) => lower.endsWith(ext))) return true;
  // Terraform state holds every secret of the resources it made, in clear; its backups too.
  if (lower.includes(".tfstate")) return true;
  // Every key name ssh-keygen writes, with its public half, and the copies users name after a use.
  if (/^id_(rsa|dsa|ecdsa|ed25519|ecdsa_sk|ed25519_sk|xmss)([._-].*)?$/.test(name)) return true;
  if (TOOL_CREDENTIALS.some((file) => name === file || name.startsWith(`${file}.`) || name === `${file}~`)) return true;
  if (name === "credentials" && parent === ".aws") return true;
  if ((name === "config" && parent === ".kube") || lower === "kubeconfig" || lower.endsWith(".kubeconfig")) return true;
  if (name === "config.json" && parent === ".docker") return true;
  if (lower.startsWith("credentials") && lower.endsWith(".json")) return true;
  if (/(^|[._-])secrets?([._-][^/]*)?\.(ya?ml|json|toml)$/.test(lower)) return true;
  return lower.startsWith("service-account") && lower.endsWith(".json");
}

export function isSensitivePath(path: string): boolean {
  const segments = path.split(/[/\\]/);
  const name = segments.pop() ?? "";
  return isSensitiveName(name, segments.pop() ?? "") || holdsSecret(path);
}

/** The path as a model may read it: withheld when the name itself carries a secret. */
export function pathForAi(path: string): string {
  return holdsSecret(path) ? "(name withheld: it looks like it holds a key or token)" : path;
}

// ---- token formats ----

// The published shapes of private keys and of the tokens of the services Dovrelan talks to (hosting,
// trackers, AI providers, its cloud back end), of the common clouds, registries and SaaS APIs. Each
// stays within one line, so that they can run over a whole text at once.
const TOKEN_SHAPES: RegExp[] = [
  /-----BEGIN[A-Z ]*PRIVATE KEY( BLOCK)?-----/,
  /\bPuTTY-User-Key-File-\d: /,
  /\bAGE-SECRET-KEY-1[0-9A-Z]{58}\b/,
  // AWS access key ids, long-lived and temporary, and a secret access key written beside its name.
  /\b(AKIA|ASIA|ABIA|ACCA)[A-Z0-9]{16}\b/,
  /secret[_-]?access[_-]?key["']?[ \t]*[:=][ \t]*["']?[A-Za-z0-9/+]{40}(?![A-Za-z0-9/+])/i,
  // GitHub: personal, OAuth, user-to-server, server-to-server and refresh tokens; fine-grained ones.
  /\bgh[pousr]_[A-Za-z0-9]{20,}/,
  /\bgithub_pat_[A-Za-z0-9_]{8,}/,
  // GitLab: personal, project and group tokens, OAuth secrets, deploy, runner, trigger, feed, CI job,
  // incoming mail, agent, SCIM and feature-flag tokens.
  /\bgl(pat|oas|dt|rt|ptt|ft|cbt|imt|agent|soat|ffct)-[A-Za-z0-9_.-]{20,}/,
  // Atlassian and Bitbucket API tokens and app passwords.
  /\bAT(ATT|CTT|BB)[A-Za-z0-9_=-]{20,}/,
  // Azure DevOps personal access tokens (the signature AZDO sits at a fixed place); Entra client secrets.
  /\b[A-Za-z0-9]{76}AZDO[A-Za-z0-9]{4}\b/,
  /\b[A-Za-z0-9_~.-]{3}\dQ~[A-Za-z0-9_~.-]{31,34}(?![A-Za-z0-9_~.-])/,
  // OpenAI keys (also project, service-account and admin keys), Anthropic, Groq and Hugging Face.
  /\bsk-[A-Za-z0-9]{20,}/,
  /\bsk-(proj|svcacct|admin)-[A-Za-z0-9_-]{20,}/,
  /\bsk-ant-[a-z]+\d*-[A-Za-z0-9_-]{20,}/,
  /\bgsk_[A-Za-z0-9]{40,}/,
  /\b(hf|api_org)_[A-Za-z0-9]{30,}/,
  // Slack tokens and incoming webhooks; Discord webhooks.
  /\bxox[abposr]-/,
  /\bxoxe(\.xox[bp])?-\d-/,
  /hooks\.slack\.com\/(services|workflows)\/[A-Za-z0-9_/-]{20,}/,
  /discord(app)?\.com\/api\/webhooks\/\d+\/[A-Za-z0-9_-]{20,}/,
  // Google API keys, OAuth client secrets and a service account's key id; Azure storage account and
  // Service Bus keys and shared access signatures; Appwrite API keys; Heroku's newer API keys.
  /\bAIza[A-Za-z0-9_-]{35}/,
  /\bGOCSPX-[A-Za-z0-9_-]{20,}/,
  /["']?private_key_id["']?[ \t]*[:=][ \t]*["']?[a-f0-9]{40}\b/,
  /(AccountKey|SharedAccessKey)=[A-Za-z0-9+/]{40,}/,
  /(^|[?&;\s"'])sig=[A-Za-z0-9%+/]{40,}/m,
  /\bstandard_[a-f0-9]{64,}/,
  /\bHRKU-[A-Za-z0-9_-]{20,}/,
  // Stripe secret and restricted keys and webhook secrets (the publishable pk_ keys are public).
  /\b(sk|rk)_(live|test)_[A-Za-z0-9]{16,}/,
  /\bwhsec_[A-Za-z0-9+/]{24,}/,
  // Package registries: npm, PyPI (a macaroon whose base64 starts AgE), Docker Hub, RubyGems, NuGet.
  /\bnpm_[A-Za-z0-9]{36}\b/,
  /\bpypi-AgE[A-Za-z0-9_-]{50,}/,
  /\bdckr_pat_[A-Za-z0-9_-]{20,}/,
  /\brubygems_[a-f0-9]{48}\b/,
  /\boy2[a-z0-9]{43}\b/,
  // SendGrid, Mailgun (older and newer keys), Mailchimp, Twilio, Postman, Telegram bots, Shopify, Square.
  /\bSG\.[A-Za-z0-9_-]{16,32}\.[A-Za-z0-9_-]{16,64}/,
  /\bkey-[0-9a-f]{32}\b/,
  /\b[0-9a-f]{32}-[0-9a-f]{8}-[0-9a-f]{8}\b/,
  /\b[0-9a-f]{32}-us\d{1,2}\b/,
  /\bSK[0-9a-fA-F]{32}\b/,
  /\bPMAK-[a-f0-9]{24}-[a-f0-9]{34}\b/,
  /\b\d{8,10}:AA[A-Za-z0-9_-]{33}\b/,
  /\bshp(at|ca|pa|ss)_[a-fA-F0-9]{32}\b/,
  /\bsq0(atp|csp)-[A-Za-z0-9_-]{22,}/,
  // DigitalOcean, Vault, Terraform Cloud, Doppler, 1Password, Databricks, Grafana, Linear, Notion,
  // Figma, Sentry, New Relic, Mapbox secret tokens.
  /\bdo[por]_v1_[a-f0-9]{64}\b/,
  /\bhv[sbr]\.[A-Za-z0-9_-]{24,}/,
  /\b[A-Za-z0-9]{14}\.atlasv1\.[A-Za-z0-9_=-]{60,}/,
  /\bdp\.(pt|st|sa|ct|scim|audit)\.[A-Za-z0-9]{40,}/,
  /\bops_eyJ[A-Za-z0-9+/=]{30,}/,
  /\bdapi[a-f0-9]{32}\b/,
  /\bgl(c|sa)_[A-Za-z0-9+/_]{32,}/,
  /\blin_(api|oauth)_[A-Za-z0-9]{40}\b/,
  /\b(secret_[A-Za-z0-9]{43}|ntn_[A-Za-z0-9]{40,})\b/,
  /\bfig[dho]_[A-Za-z0-9_-]{40,}/,
  /\bsntr[ysu]_[A-Za-z0-9+/=_]{40,}/,
  /\bNRAK-[A-Z0-9]{27}\b/,
  /\bNRII-[A-Za-z0-9_-]{32}\b/,
  /\bsk\.eyJ[A-Za-z0-9_-]{20,}/,
  // Okta API tokens in their header; Firebase's legacy server keys; Discord bot tokens (a user id in
  // base64 with digits in it, a time and a signature).
  /\bSSWS[ \t]+[A-Za-z0-9_-]{30,}/,
  /\bAAAA[A-Za-z0-9_-]{7}:APA91b[A-Za-z0-9_-]{50,}/,
  /\b[MNO](?=[A-Za-z0-9_-]{0,26}\d)[A-Za-z0-9_-]{23,27}\.[A-Za-z0-9_-]{6}\.(?=[A-Za-z]{0,37}[0-9_-])[A-Za-z0-9_-]{27,38}(?![A-Za-z0-9_-])/,
  // Key pairs handed over side by side: a Twilio account id with its token (as arguments, or as
  // user:password), an Algolia application id with a key.
  /\bAC[a-f0-9]{32}["'`]?(?:[ \t]*[,:][ \t]*|[ \t]+)["'`]?[a-f0-9]{32}\b/,
  /["'`][A-Z0-9]{10}["'`][ \t]*,[ \t]*["'`][a-f0-9]{32}["'`]/,
  // Password hashes as htpasswd, web servers' basic-auth labels (with a compose file's doubled $)
  // and shadow files keep them: Apache MD5, bcrypt, SHA-1, and the SHA-256 and SHA-512 crypts.
  /\$\$?apr1\$\$?[./0-9A-Za-z]{1,8}\$\$?[./0-9A-Za-z]{22}/,
  /\$\$?2[abxy]\$\$?\d\d\$\$?[./A-Za-z0-9]{53}/,
  /\{SHA\}[A-Za-z0-9+/]{27}=/,
  /\$\$?[156]\$\$?(rounds=\d+\$\$?)?[./0-9A-Za-z]{1,16}\$\$?([./0-9A-Za-z]{86}|[./0-9A-Za-z]{43}|[./0-9A-Za-z]{22})(?![./0-9A-Za-z])/,
  // An OpenVPN static key, as its own file or inline in a profile.
  /-----BEGIN OpenVPN Static key V\d-----/,
  // A registry login for Kubernetes: the base64 of a Docker config, by its key or by its first bytes.
  /\.docker(configjson|cfg)["']?[ \t]*:[ \t]*["']?[A-Za-z0-9+/]{20,}/,
  /\b(eyJhdXRocyI6|ewogICJhdXRocyI6|ewoJImF1dGhzIjo)[A-Za-z0-9+/=]{16,}/,
  // JSON web tokens (Kubernetes service-account tokens among them), signed or not.
  /\beyJ[A-Za-z0-9_-]{10,}\.eyJ[A-Za-z0-9_-]{10,}\.[A-Za-z0-9_-]*/,
  // A password inside an address (scheme://user:password@host or scheme://:password@host); a
  // reference such as ${PASS} is none.
  /\b[a-z][a-z0-9+.-]{0,31}:\/\/[^\s/:@]{0,256}:(?![$<{%*]|\*+@)[^\s/@]{1,256}@/i,
  // An HTTP authorization written out; a header taken from a variable is none.
  /authorization["']?[ \t]*[:=][ \t]*["']?(bearer|basic|token|digest)[ \t]+(?![$<{%])[A-Za-z0-9._~+/-]{12,}/i,
  // A Kubernetes Secret manifest, whose data lines alone may be in view.
  /^[ \t]*["']?kind["']?[ \t]*:[ \t]*["']?Secret["']?[ \t]*,?[ \t]*$/m,
];

// Shapes whose mark stands at their end, which the engine cannot search for by itself: each runs
// only on a text that holds its mark. New Relic license keys.
const MARKED_SHAPES: [string, RegExp][] = [["NRAL", /\b[A-Za-z0-9]{36}NRAL\b/]];

// ---- secrets assigned to key-like names ----

// A name holding one of the key words (any case, words joined by `_`, `-`, `.` or nothing, quoted or
// not, a command line's `--` before it), then `=`, `:`, `:=` or `=>` and a quoted or bare value;
// also an XML element so named. The name is bounded on both sides of its key word, so that a long
// run of name characters costs a bounded search at each place and the whole search stays linear in
// the text. A declaration's keyword before the name is kept: the value is then code. The character
// before the name is matched rather than looked behind at, which the web view's engine runs far
// slower.
const ASSIGNMENT =
  /(?:^|[^\w.-])(?:(const|let|var|val|auto|my|final)[ \t]+)?([\w.-]{0,48}?(?:pass|pwd|secret|token|auth|credential|key)[\w.-]{0,48})["']?[ \t]*(?::=|=>|=|:)[ \t]*(?:"([^"\n]{0,512})"|'([^'\n]{0,512})'|`([^`\n]{0,512})`|([^\s"'`,;&)}\]]{1,512}))/gi;
const XML_ELEMENT = /<([\w:.-]{0,48}?(?:pass|pwd|secret|token|auth|credential|key)[\w:.-]{0,48})>([^<\n]{1,512})<\/\1>/gi;

const PASSWORD_WORDS = /password|passwd|passphrase/;
// `pass` as a word of its own or at the end of a run of words (`db_pass`, `storepass`, `passin`).
const PASS_SUFFIX = /pass(in|out)?$/;
const LONG_KEY_WORDS = /secret|token|credential|apikey|accesskey|privatekey|authkey/;
// Words that merely contain a key word.
const NOT_KEY_WORDS = /tokeniz|passthrough|passive|compass|bypass|passage|passenger/;
// Names about a secret rather than holding one.
const ABOUT_A_SECRET =
  /^(min|max|length|policy|rules?|reset|hint|strength|changed|expires?|expiry|ttl|timeout|age|days|type|url|uri|endpoint|path|file|stdin|name|id|field|input|label|placeholder|prompt|error|message|count|header|prefix|version|algorithm|format|hash|mode|enabled|ref|reference)$/;
// The words before `key` that make it an index, a label or the public half rather than a secret,
// and the words after it that still name its content.
const NOT_A_SECRET_KEY =
  /^(public|primary|foreign|sort|cache|partition|row|object|idempotency|i18n|translation|lookup|hot|short|map|unique|routing|group|index|composite|dedup|dedupe|react|list|item|message|query|license|host|known)$/;
const KEY_CONTENT = /^(data|value|b64|base64)$/;

/**
 * What a name says its value is: a password (any word can be one), another secret (a token, a
 * credential: random text), a key (key material: long base64 or hex), or none of these.
 */
type NameKind = "password" | "secret" | "key";

function nameKind(name: string): NameKind | null {
  const words = name
    .replace(/([a-z0-9])([A-Z])/g, "$1 $2")
    .toLowerCase()
    .split(/[^a-z0-9]+/)
    .filter(Boolean);
  if (words.length === 0 || ABOUT_A_SECRET.test(words[words.length - 1])) return null;
  const joined = words.join("");
  if (NOT_KEY_WORDS.test(joined)) return null;
  if (PASSWORD_WORDS.test(joined) || PASS_SUFFIX.test(joined) || words.includes("pwd")) return "password";
  if (LONG_KEY_WORDS.test(joined) || words.includes("auth")) return "secret";
  const key = words.lastIndexOf("key");
  if (key < 0 || !words.slice(key + 1).every((w) => KEY_CONTENT.test(w))) return null;
  return words.slice(0, key).some((w) => NOT_A_SECRET_KEY.test(w)) ? null : "key";
}

// A value that names the secret instead of holding it: `${VAR}`, `$VAR`, `<your key>`, `%VAR%`,
// `{{ var }}`, `process.env.X`, `os.environ[...]`, and the words of a type or a flag.
const REFERENCE =
  /^(\$\{|\$\(|\$[A-Za-z_]|<|%[^%]+%|\{\{|\{%|@[A-Za-z]|(process\.env|import\.meta\.env|os\.environ|os\.getenv|getenv|System\.getenv|ENV\[|env\(|secrets\.|vault:|!Ref|!Sub)|(true|false|null|none|nil|undefined|required|optional|string|number|boolean|bytes)$)/i;
// A bare value that reads as code: a call, a member path, or an identifier made of words.
const CODE_LIKE = /\(|^[A-Za-z_$][\w$]*(\.[A-Za-z_$][\w$]*)+$|^[a-z]+([A-Z][a-z]+)*$|^[A-Z][a-z]+([A-Z][a-z]+)*$|^[a-z]+(_[a-z]+)+$|^[A-Z]+(_[A-Z]+)+$/;
// The same, for a bare value under a password's name, where a lone lower-case word is a password:
// a call or an index, a member path, an identifier of several words, or a word of the language.
const CODE_NOT_PASSWORD =
  /[([]|^[A-Za-z_$][\w$]*(\.[A-Za-z_$][\w$]*)+$|^[a-z]+([A-Z][a-z0-9]*)+$|^[A-Z][a-z]+([A-Z][a-z]+)+$|^[a-z]+(_[a-z]+)+$|^[A-Z]+(_[A-Z]+)*$|^(await|new|this|self|typeof|yield|not|lambda|function|async|require|import|return|if|else|then|and|or|in|is|of|var|let|const|def|fn|func|val|void|any|unknown|never)$/;
const PLACEHOLDER = /^(x+|\*+|\.+|-+|#+|0+|changeme|change_me|password|secret|token|example|redacted|hidden|dummy|todo|placeholder)$/i;
// Stand-ins people write where a password goes: a sample word, a hint to replace it, a character
// repeated, or the word password itself among others (`new-password`, `your_password`).
const STAND_IN =
  /^(pass|passwd|pwd|test|testing|value|string|text|input|empty|blank|unset|masked|tbd|foo|bar|baz|fake|sample|foobared)$|^(.)\2+$|your[-_ ]?|[-_ ](here|goes)([-_ ]|$)|replace[-_ ]?me|change[-_ ]?me|example|placeholder|(^|[-_])password([-_]|$)/i;
// Values that are plainly something else: a word with its punctuation, an address, a file's path, a
// date, a version, a number.
const NOT_A_SECRET = [
  /^[A-Z]?[a-z]{1,15}[.:!?…]*$/,
  /^[a-z][a-z0-9+.-]*:\/\//i,
  /^(~|\.{1,2})?\/|\.[a-z]{2,5}$/i,
  /^\d{4}-\d{2}-\d{2}([T ][\d:.]+(Z|[+-]\d{2}:?\d{2})?)?$/,
  /^v?\d+(\.\d+)+([-+][\w.]+)?$/,
  /^[-+]?[\d.,_]+[a-z]{0,3}$/i,
];
const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/i;

function entropy(text: string): number {
  const counts = new Map<string, number>();
  for (const ch of text) counts.set(ch, (counts.get(ch) ?? 0) + 1);
  let bits = 0;
  for (const n of counts.values()) {
    const p = n / text.length;
    bits -= p * Math.log2(p);
  }
  return bits;
}

/**
 * A value long and mixed enough to be a password or key rather than a word, a number or a name:
 * at least 8 characters with digits among letters, both cases with digits or symbols, or else at
 * least 20 characters spread as evenly as random text (over 3.9 bits a character; words joined by
 * separators stay below).
 */
export function looksRandom(value: string): boolean {
  if (value.length < 8 || /\s/.test(value) || PLACEHOLDER.test(value) || NOT_A_SECRET.some((shape) => shape.test(value))) return false;
  const lower = /[a-z]/.test(value);
  const upper = /[A-Z]/.test(value);
  const digit = /[0-9]/.test(value);
  // ASCII punctuation: a letter of another script makes a word, not a symbol.
  const symbol = /[!-/:-@[-`{-~]/.test(value);
  if (digit && (lower || upper)) return true;
  if (lower && upper && symbol) return true;
  return value.length >= 20 && entropy(value) > 3.9;
}

/**
 * A value in a password's place: any word people choose (`bluecanoe`, `correct-horse-battery`,
 * `123456`), unless it names the password elsewhere (a reference, an address, a file), stands in
 * for one, or reads as a label (`Password:`, `Parola`) or, `bare` in code, as an expression.
 */
function isPasswordValue(value: string, bare: boolean): boolean {
  if (value.length < 4 || /\s/.test(value) || REFERENCE.test(value) || PLACEHOLDER.test(value) || STAND_IN.test(value)) return false;
  if (/^[a-z][a-z0-9+.-]*:\/\//i.test(value) || /^(~|\.{1,2})?\//.test(value)) return false;
  // A label is quoted text of the interface; a word of another script is a language's, not a password.
  if ((!bare && /^[A-Z][a-z]+$/.test(value)) || /[.:!?…]$/.test(value) || /[^\x00-\x7f]/.test(value) || /^\d{1,5}$/.test(value))
    return false;
  return !(bare && CODE_NOT_PASSWORD.test(value));
}

/**
 * Key material: a `base64:` value (as frameworks write their app keys), or long base64 or hex with
 * digits or base64's symbols in it; not a name (`NSCameraUsageDescription`, `user_42_settings`).
 */
function isKeyValue(value: string): boolean {
  if (REFERENCE.test(value)) return false;
  if (/^base64:[A-Za-z0-9+/]{16,}={0,2}$/.test(value)) return true;
  if (!/^[A-Za-z0-9+/_=-]{20,}$/.test(value) || !/[0-9+/=]/.test(value) || /^[a-z]+([_-][a-z0-9]+)+$/.test(value)) return false;
  return !UUID.test(value) && looksRandom(value);
}

// `code`: the assignment is a statement of a program (a declaration, a member of `this`), where a
// bare word is a variable even under a password's name.
function isSecretAssignment(name: string, quoted: string | undefined, bare: string | undefined, code = false): boolean {
  const kind = nameKind(name);
  if (kind === null) return false;
  const value = (quoted ?? bare ?? "").trim();
  if (kind === "key") return isKeyValue(value);
  if (REFERENCE.test(value)) return false;
  if (kind === "password" && !(code && bare !== undefined) && isPasswordValue(value, bare !== undefined)) return true;
  if (bare !== undefined && CODE_LIKE.test(value)) return false;
  return looksRandom(value);
}

// ---- credentials in command lines and in other files' lines ----

/** A value as a shell or a file writes it, without the quotes around it. */
const unquoted = (value: string): string => value.replace(/^["']+|["',;]+$/g, "");

/** A password as a shell or a file writes it, quotes around it or not. */
const writtenPassword = (value: string): boolean => isPasswordValue(unquoted(value), false);
/** A password or random text, as code writes it between quotes. */
const passwordOrRandom = (value: string): boolean => isPasswordValue(value, false) || looksRandom(value);

// Each shape finds a credential's place; its last group is the value, judged by `isSecret`.
const CREDENTIAL_PLACES: { shape: RegExp; isSecret: (value: string, m: RegExpMatchArray) => boolean }[] = [
  // A user and password pair given to an HTTP client (`curl -u me:pass`, `http -a me:pass`).
  {
    shape: /\b(?:curl|http|https|xh|wget)\b[^\n]{0,300}?[ \t](?:-u|--user|-U|--proxy-user|-a|--auth)(?:[ \t]*|=)["']?[^\s"':]{0,128}:([^\s"']{1,256})/g,
    isSecret: writtenPassword,
  },
  // An option naming a password, token or key with its value after a blank (`--password x`,
  // `-storepass x`, OpenSSL's `-passin pass:x`, whose `env:` and `file:` forms are references);
  // written with `=` it is an assignment above.
  {
    shape: /(?:^|[^\w-])--?([\w-]{0,40}?(?:pass|pwd|secret|token|key|auth|credential)[\w-]{0,40})[ \t]+(["']?[^\s"'-][^\s"']{0,255})/gi,
    isSecret: (value, m) => {
      const bare = unquoted(value);
      return !/^(env|file|fd):/.test(bare) && isSecretAssignment(m[1], bare.replace(/^pass:/, ""), undefined);
    },
  },
  // The password flag of a login and of the clients that take it so (`docker login -p x`,
  // `sshpass -p x`, `mongosh -p x`), a port when it is a number; SQL Server's and zip's `-P`,
  // LDAP's `-w`, Redis's `-a`.
  {
    shape: /\b(?:login|sshpass|mongo\w*)\b[^\n]{0,200}?[ \t]-p(?:[ \t]+|=)(["']?[^\s"'|;&]{1,256})/g,
    isSecret: (value) => !/^\d+$/.test(unquoted(value)) && writtenPassword(value),
  },
  {
    shape: /\b(?:sqlcmd|bcp|osql|zip|unzip|7z|ldap\w+|redis-cli)\b[^\n]{0,200}?[ \t](?:-P|-w|-a|--pass)[ \t]*(["']?[^\s"'|;&-][^\s"'|;&]{0,255})/g,
    isSecret: writtenPassword,
  },
  // The database clients that take the password joined to `-p` (`mysql -pSECRET`, `7z -pSECRET`).
  {
    shape: /\b(?:mysql\w*|mariadb[\w-]*|7z|7za)\b[^\n]{0,200}?[ \t]-p(["']?[^\s"'|;&]{1,256})/g,
    isSecret: writtenPassword,
  },
  // A user and password joined by `%` (`smbclient -U me%pass`); a password made a secure string.
  {
    shape: /\bsmbclient\b[^\n]{0,200}?[ \t](?:-U|--user)[ \t=]*["']?[^\s"'%]{1,128}%([^\s"']{1,256})/g,
    isSecret: (value) => isPasswordValue(value, false),
  },
  {
    shape: /ConvertTo-SecureString[ \t]+(?:-String[ \t]+)?["']([^"'\n]{1,256})["']/gi,
    isSecret: passwordOrRandom,
  },
  // A basic-auth pair in code (`auth=("me@example.com", "…")`, `HTTPBasicAuth("me", "…")`).
  {
    shape: /\b(?:auth|basic_?auth|basicAuth|BasicAuth|HTTPBasicAuth|HTTPDigestAuth|setBasicAuth|withBasicAuth)[ \t]*[=(:][ \t]*[([]?[ \t]*(["'])[^"'\n]{1,128}\1[ \t]*,[ \t]*["']([^"'\n]{1,256})["']/g,
    isSecret: passwordOrRandom,
  },
  // A `.netrc` entry copied into another file, on one line or over several (at most five).
  {
    shape: /\b(?:machine[ \t]+\S+|default)(?:(?:[ \t]+|[ \t]*\n[ \t]*)(?:login|account|port)[ \t]+\S+){0,3}(?:[ \t]+|[ \t]*\n[ \t]*)password[ \t]+(\S+)/g,
    isSecret: writtenPassword,
  },
  // A `.pgpass` line (host:port:database:user:password, `\:` inside a field) written elsewhere; the
  // format's own description names a port rather than giving one. The search starts at the port,
  // which the engine finds fast, and the host before it is read only where one is found.
  {
    shape: /:(?:\d{1,5}|\*):[^\s:"']{1,128}:[^\s:"']{1,128}:((?:\\.|[^\s"'\\:]){1,256})(?![^\s"'])/g,
    isSecret: (value, m) => {
      const at = m.index ?? 0;
      const host = PGPASS_HOST.exec((m.input ?? "").slice(Math.max(0, at - 254), at))?.[1];
      return host !== undefined && /[A-Za-z.*[]/.test(host) && writtenPassword(value);
    },
  },
  // Redis's password settings in its configuration or set at run time.
  {
    shape: /(?:^|[^\w-])(?:requirepass|masterauth)[ \t]+("[^"\n]{1,256}"|'[^'\n]{1,256}'|[^\s"']{1,256})/gi,
    isSecret: writtenPassword,
  },
  // A YAML key like a secret's name whose value stands on the next, deeper line (plain, quoted, or
  // the first line of a block); a nested mapping or list there is none.
  {
    shape: /^([ \t]*)(?:-[ \t]+)?["']?([\w.-]{0,48}?(?:pass|pwd|secret|token|auth|credential|key)[\w.-]{0,48})["']?[ \t]*:[ \t]*(?:[|>][-+]?[ \t]*)?\n\1[ \t]+("[^"\n]{0,512}"|'[^'\n]{0,512}'|[^\s#"'][^\n]{0,511})$/gim,
    isSecret: (value, m) => nextLineSecret(m[2], value),
  },
  // An environment entry by name and value: a Kubernetes container's `- name:` with `value:` on the
  // next line, or JSON's {"name": …, "value": …} (a task definition, a compose file in JSON).
  {
    shape: /^([ \t]*)-[ \t]+name:[ \t]*["']?([\w.-]{1,128})["']?[ \t]*\n\1[ \t]+value:[ \t]*("[^"\n]{0,512}"|'[^'\n]{0,512}'|[^\s#"'][^\n]{0,511})$/gm,
    isSecret: (value, m) => nextLineSecret(m[2], value),
  },
  {
    shape: /"name"[ \t]*:[ \t]*"([\w.-]{1,128})"[ \t]*,[ \t]*\n?[ \t]*"value"[ \t]*:[ \t]*("[^"\n]{0,512}")/g,
    isSecret: (value, m) => nextLineSecret(m[1], value),
  },
  // A Terraform variable named like a secret with a default value, within the block's first lines.
  {
    shape: /\bvariable[ \t]+"([\w-]{1,128})"[ \t]*\{[ \t]*(?:\n(?:[^\n}]{0,200}\n){0,8}?)?[ \t]*default[ \t]*=[ \t]*("[^"\n]{0,512}"|[^\s"#{[][^\n]{0,511})/g,
    isSecret: (value, m) => nextLineSecret(m[1], value),
  },
];

const PGPASS_HOST = /(?:^|[\s"'=>])(\*|[\w.-]{1,253}|\[[0-9a-fA-F:]{2,45}\])$/;

/**
 * The lines a credential's place above may reach over: a `.netrc` entry five, a Terraform variable
 * ten, the others two. Texts judged in slices overlap by this, so no slice boundary cuts one.
 */
export const LONGEST_RECORD_LINES = 10;

/** A value under a name, as YAML, JSON or HCL write it: quoted, or bare (then perhaps code). */
function nextLineSecret(name: string, written: string): boolean {
  const value = written.trim();
  const quoted = /^(["']).*\1$/.exec(value) ? value.slice(1, -1) : undefined;
  if (quoted === undefined && (/^- |: |:$|^[|>]/.test(value) || /^#/.test(value))) return false;
  return isSecretAssignment(name, quoted, quoted === undefined ? value.replace(/[ \t]+#.*$/, "") : undefined);
}

// An Azure storage account key standing alone: 64 bytes in base64. A SHA-512 digest and a raw
// elliptic-curve public key have the same length: one written as such (`sha512-…`, under a hash's
// or a public key's name) is none.
const BASE64_64_BYTES = /(?:^|[^A-Za-z0-9+/=-])([A-Za-z0-9+/]{86}==)(?![A-Za-z0-9+/=])/g;
const NOT_A_KEY_BEFORE = /(sha-?512|integrity|digest|hash|checksum|public)[^\n]{0,24}$/i;

/** Where a secret stands in a text, from its first character to past its last. */
type Span = [number, number];
const spanOf = (m: RegExpMatchArray): Span => [m.index ?? 0, (m.index ?? 0) + m[0].length];

/** The secrets that names, places and key material give away, or only the first when `all` is false. */
function assignedSecrets(text: string, all: boolean): Span[] {
  const found: Span[] = [];
  // Records the match; true when the search may stop.
  const add = (m: RegExpMatchArray) => {
    found.push(spanOf(m));
    return !all;
  };
  for (const m of text.matchAll(ASSIGNMENT)) {
    const code = m[1] !== undefined || /^(this|self)\./.test(m[2]);
    if (isSecretAssignment(m[2], m[3] ?? m[4] ?? m[5], m[6], code) && add(m)) return found;
  }
  for (const m of text.matchAll(XML_ELEMENT)) if (isSecretAssignment(m[1], m[2], undefined) && add(m)) return found;
  for (const { shape, isSecret } of CREDENTIAL_PLACES)
    for (const m of text.matchAll(shape)) if (isSecret(m[m.length - 1], m) && add(m)) return found;
  for (const m of text.matchAll(BASE64_64_BYTES)) {
    const at = (m.index ?? 0) + m[0].length - m[1].length;
    if (looksRandom(m[1]) && !NOT_A_KEY_BEFORE.test(text.slice(Math.max(0, at - 48), at)) && add(m)) return found;
  }
  return found;
}

// ---- key bodies ----

// One line of a PEM or OpenSSH body: 64 or 70 base64 characters, the last line shorter; in a diff's
// text, after its "+", "-" or " ". One line of an OpenVPN static key: 32 hex digits.
const BODY_LINE = /^[+ -]?([A-Za-z0-9+/]{40,76}={0,2})$/;
const HEX_BODY_LINE = /^[+ -]?[0-9a-f]{32}$/;
const HEX_BODY_RUN = 4;
const PUBLIC_BEGIN = /-----BEGIN (CERTIFICATE|PUBLIC KEY|RSA PUBLIC KEY|PGP PUBLIC KEY BLOCK|OPENSSH PUBLIC KEY|CERTIFICATE REQUEST|X509 CRL)/;
const PUBLIC_END = /-----END (CERTIFICATE|PUBLIC KEY|RSA PUBLIC KEY|PGP PUBLIC KEY BLOCK|OPENSSH PUBLIC KEY|CERTIFICATE REQUEST|X509 CRL)/;
const KEY_BODY_RUN = 3;

function bodyKind(line: string): "base64" | "hex" | null {
  const body = BODY_LINE.exec(line)?.[1];
  if (body !== undefined && /[A-Z]/.test(body) && /[a-z]/.test(body) && /[0-9]/.test(body)) return "base64";
  return HEX_BODY_LINE.test(line) && /[a-f]/.test(line) && /[0-9]/.test(line) ? "hex" : null;
}

/**
 * The indexes of the lines that read as the middle of a private key: runs of at least three long
 * base64 lines outside a public block (a certificate or public key whose first line is in view), or
 * of at least four lines of 32 hex digits (a static key).
 */
function keyBodyLines(lines: readonly string[]): number[] {
  const found: number[] = [];
  let run: number[] = [];
  let runKind: "base64" | "hex" | null = null;
  let inPublic = false;
  const endRun = () => {
    if (run.length >= (runKind === "hex" ? HEX_BODY_RUN : KEY_BODY_RUN)) found.push(...run);
    run = [];
  };
  lines.forEach((raw, i) => {
    const line = raw.trim();
    if (PUBLIC_BEGIN.test(line)) inPublic = true;
    else if (PUBLIC_END.test(line)) inPublic = false;
    const kind = inPublic ? null : bodyKind(line);
    if (kind !== runKind) endRun();
    runKind = kind;
    if (kind) run.push(i);
  });
  endRun();
  return found;
}

const hasKeyBody = (lines: readonly string[]): boolean => keyBodyLines(lines).length > 0;

// ---- the filter ----

/** Whether a text (one or more lines) carries a secret by the shape of what it says. */
function holdsSecret(text: string): boolean {
  return (
    TOKEN_SHAPES.some((shape) => shape.test(text)) ||
    MARKED_SHAPES.some(([mark, shape]) => text.includes(mark) && shape.test(text)) ||
    assignedSecrets(text, false).length > 0
  );
}

const TOKEN_SHAPES_ALL = [...TOKEN_SHAPES, ...MARKED_SHAPES.map(([, shape]) => shape)].map(
  (shape) => new RegExp(shape.source, `${shape.flags}g`),
);

/** Every place of a text that carries a secret by its shape. */
function secretSpans(text: string): Span[] {
  const spans = TOKEN_SHAPES_ALL.flatMap((shape) => [...text.matchAll(shape)].map(spanOf));
  return [...spans, ...assignedSecrets(text, true)];
}

export function hasSecretLine(lines: readonly string[]): boolean {
  return holdsSecret(lines.join("\n")) || hasKeyBody(lines);
}

export function isSensitiveText(path: string, text: string): boolean {
  return isSensitivePath(path) || hasSecretLine(text.split("\n"));
}

export function isSensitiveDiffFile(file: Pick<FileDiff, "path" | "hunks">): boolean {
  if (isSensitivePath(file.path)) return true;
  return (file.hunks ?? []).some((hunk) => hasSecretLine([hunk.header, ...hunk.lines.map((l) => l.content)]));
}

// Lines looked through between two checks of the time, and the time the filter may hold the window.
const SLICE_LINES = 100;
const SLICE_MS = 8;
export const SECRET_FILTER_MARKS = { start: "dovrelan:secret-filter-start", end: "dovrelan:secret-filter-end" };

/**
 * The files of `files` that `isSensitiveDiffFile` withholds, found in slices of a few milliseconds so
 * that a large change never holds the window for a frame. The shapes stay within one line, so a hunk
 * is read a slice of lines at a time; a key body is judged on the whole hunk.
 */
export async function findSensitiveDiffFiles(files: readonly Pick<FileDiff, "path" | "hunks">[]): Promise<Set<string>> {
  const nextTask = () => new Promise((resolve) => setTimeout(resolve, 0));
  // Not in the task that received the change, which has had its share of the frame already.
  await nextTask();
  // The window benchmark reads the frames between these two marks.
  performance.mark(SECRET_FILTER_MARKS.start);
  const sensitive = new Set<string>();
  let sliceStart = performance.now();
  const pause = async () => {
    if (performance.now() - sliceStart < SLICE_MS) return;
    await nextTask();
    sliceStart = performance.now();
  };
  for (const file of files) {
    await pause();
    if (isSensitivePath(file.path)) {
      sensitive.add(file.path);
      continue;
    }
    let found = false;
    for (const hunk of file.hunks ?? []) {
      const lines = [hunk.header, ...hunk.lines.map((l) => l.content)];
      // Slices overlap by a record's lines, so that one a boundary cuts is read whole in one of them.
      for (let at = 0; at < lines.length && !found; at += SLICE_LINES) {
        found = holdsSecret(lines.slice(at, at + SLICE_LINES + LONGEST_RECORD_LINES - 1).join("\n"));
        await pause();
      }
      found ||= hasKeyBody(lines);
      if (found) break;
    }
    if (found) sensitive.add(file.path);
  }
  performance.mark(SECRET_FILTER_MARKS.end);
  return sensitive;
}

/**
 * The text without its lines that carry a secret: every line a secret's place reaches over (a
 * `.netrc` entry, a name with its value on the next line) and the lines of a key body. Should the
 * rest still read as holding one, which no shape should allow, nothing of the text is left.
 */
export function withoutSecretLines(text: string): string {
  let lines = text.split("\n");
  while (hasSecretLine(lines)) {
    // A key body is recognised only among its neighbours, so its lines are found in the whole text.
    const drop = new Set(keyBodyLines(lines));
    const joined = lines.join("\n");
    const starts: number[] = [];
    let offset = 0;
    for (const line of lines) {
      starts.push(offset);
      offset += line.length + 1;
    }
    const lineAt = (at: number) => {
      let low = 0;
      let high = starts.length - 1;
      while (low < high) {
        const mid = (low + high + 1) >> 1;
        if (starts[mid] <= at) low = mid;
        else high = mid - 1;
      }
      return low;
    };
    for (let [from, to] of secretSpans(joined)) {
      // The character matched before a name may be the line end before it.
      while (from < to && joined[from] === "\n") from++;
      while (to > from && joined[to - 1] === "\n") to--;
      for (let i = lineAt(from), last = lineAt(Math.max(from, to - 1)); i <= last; i++) drop.add(i);
    }
    if (drop.size === 0) return "";
    lines = lines.filter((_line, i) => !drop.has(i));
  }
  return lines.join("\n");
}
