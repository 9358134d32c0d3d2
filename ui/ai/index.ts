// The AI layer: every AI feature of the interface goes through these.
export * from "./providers";
export * from "./settings";
export * from "./errors";
export { aiFetch, type AiHttpRequest, type AiHttpResponse } from "./transport";
export * from "./request";
export * from "./batch";
export * from "./filter";
export * from "./sizing";
export * from "./commitParse";
export * from "./commitMessage";
export * from "./texts";
export * from "./presets";
