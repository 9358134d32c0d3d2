// The fixed tables of the AI layer: providers, thinking levels and features.

export type AiProviderId = "openai" | "anthropic" | "deepseek" | "ollama" | "ollamaCloud" | "lmstudio" | "custom";
export type AiFeatureId =
  | "commitMessage"
  | "explainChanges"
  | "stashMessage"
  | "pullRequest"
  | "conflictResolution"
  | "commitComposer"
  | "worklogDraft"
  | "issueDraft";
export type ThinkingLevel = "off" | "low" | "medium" | "high" | "xhigh";

/**
 * The providers' published API bases. Kept in one place so that every request to a public provider
 * is built from here (and tests can point them at a loopback server).
 */
export const AI_PUBLIC_BASES = {
  openai: "https://api.openai.com/v1",
  anthropic: "https://api.anthropic.com",
  deepseek: "https://api.deepseek.com",
  ollamaCloud: "https://ollama.com",
};

export type AiProvider = {
  id: AiProviderId;
  /** A plain label, or a translation key for "custom". */
  label: string;
  labelKey?: string;
  needsApiKey: boolean;
  defaultEndpoint: () => string;
  defaultModel: string;
  commitSubjectMaxLength: number;
};

export const AI_PROVIDERS: AiProvider[] = [
  { id: "openai", label: "OpenAI", needsApiKey: true, defaultEndpoint: () => AI_PUBLIC_BASES.openai, defaultModel: "gpt-4o-mini", commitSubjectMaxLength: 256 },
  { id: "anthropic", label: "Anthropic", needsApiKey: true, defaultEndpoint: () => `${AI_PUBLIC_BASES.anthropic}/v1`, defaultModel: "claude-sonnet-4-20250514", commitSubjectMaxLength: 256 },
  { id: "deepseek", label: "DeepSeek", needsApiKey: true, defaultEndpoint: () => AI_PUBLIC_BASES.deepseek, defaultModel: "deepseek-flash", commitSubjectMaxLength: 256 },
  { id: "ollama", label: "Ollama", needsApiKey: false, defaultEndpoint: () => "http://localhost:11434", defaultModel: "llama3", commitSubjectMaxLength: 512 },
  { id: "ollamaCloud", label: "Ollama Cloud", needsApiKey: true, defaultEndpoint: () => AI_PUBLIC_BASES.ollamaCloud, defaultModel: "gemma4:31b", commitSubjectMaxLength: 512 },
  { id: "lmstudio", label: "LM Studio", needsApiKey: false, defaultEndpoint: () => "http://localhost:1234/v1", defaultModel: "model-identifier", commitSubjectMaxLength: 512 },
  { id: "custom", label: "Custom URL", labelKey: "services.ai.provider.custom", needsApiKey: false, defaultEndpoint: () => "", defaultModel: "model-identifier", commitSubjectMaxLength: 512 },
];

/** The model name that stands for "no model chosen". */
export const PLACEHOLDER_MODEL = "model-identifier";

export function providerById(id: string): AiProvider | undefined {
  return AI_PROVIDERS.find((p) => p.id === id);
}

export function normalizeProvider(value: unknown): AiProviderId {
  return typeof value === "string" && providerById(value) ? (value as AiProviderId) : "openai";
}

export const isOllamaFamily = (p: string): boolean => p === "ollama" || p === "ollamaCloud";
export const usesOpenAiDialect = (p: string): boolean => p === "openai" || p === "deepseek" || p === "lmstudio" || p === "custom";

export type ThinkingLevelInfo = { value: ThinkingLevel; outputCap: number; anthropicBudget: number | null };

export const THINKING_LEVELS: ThinkingLevelInfo[] = [
  { value: "off", outputCap: 4096, anthropicBudget: null },
  { value: "low", outputCap: 8192, anthropicBudget: 4096 },
  { value: "medium", outputCap: 16384, anthropicBudget: 10000 },
  { value: "high", outputCap: 32768, anthropicBudget: 24000 },
  { value: "xhigh", outputCap: 65536, anthropicBudget: 48000 },
];

export type FeatureAvailability = "active" | "comingSoon" | "unavailable";
export type AiFeature = { id: AiFeatureId; availability: FeatureAvailability; defaultModelPlaceholder: string };

export const AI_FEATURES: AiFeature[] = [
  { id: "commitMessage", availability: "active", defaultModelPlaceholder: "commit-qwen3.5-flash" },
  { id: "explainChanges", availability: "comingSoon", defaultModelPlaceholder: "commit-qwen3.5-flash" },
  { id: "stashMessage", availability: "unavailable", defaultModelPlaceholder: "commit-deepseek-v4-flash" },
  { id: "pullRequest", availability: "active", defaultModelPlaceholder: "commit-qwen3-coder-flash" },
  { id: "conflictResolution", availability: "active", defaultModelPlaceholder: "commit-deepseek-v4-pro" },
  { id: "commitComposer", availability: "active", defaultModelPlaceholder: "commit-deepseek-v4-flash" },
  { id: "worklogDraft", availability: "active", defaultModelPlaceholder: "commit-qwen3.5-flash" },
  { id: "issueDraft", availability: "active", defaultModelPlaceholder: "commit-qwen3.5-flash" },
];
