// A client as a generated-types user writes it: the envelope's status tells the variant, and
// the successful variant's data has the route's own type.
import type { paths } from "./api";

type JsonReply<Operation> = Operation extends {
  responses: { 200: { content: { "application/json": infer Body } } };
}
  ? Body
  : never;

type LoginReply = JsonReply<paths["/api/users/wx/login"]["post"]>;
type PostListReply = JsonReply<paths["/api/post/"]["get"]>;

// True only when A and B are the same type (any is the same as nothing but any).
type Same<A, B> =
  (<T>() => T extends A ? 1 : 2) extends <T>() => T extends B ? 1 : 2 ? true : false;

export function tokenOf(reply: LoginReply): string | undefined {
  if (reply.status !== 200) return undefined;
  const token = reply.data.token;
  const tokenIsText: Same<typeof token, string> = true;
  void tokenIsText;
  return token;
}

export function firstPostId(reply: PostListReply): number | undefined {
  if (reply.status !== 200 || reply.data.post_list.length === 0) return undefined;
  const postId = reply.data.post_list[0].post_id;
  const postIdIsNumber: Same<typeof postId, number> = true;
  void postIdIsNumber;
  return postId;
}

export function failureMessage(reply: LoginReply): string | undefined {
  if (reply.status === 200) return undefined;
  const nothing: Same<typeof reply.data, null> = true;
  void nothing;
  return reply.message;
}
