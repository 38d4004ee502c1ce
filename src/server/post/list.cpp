/*
 * Answers the post list for a time window and a role. The posts are read first; their ids and
 * author ids then drive three batch reads, whose results are joined to the posts in memory by id.
 * A failure of any read ends the request with a 500, and the reply data is set only once the whole
 * list is built.
 */
#include <map>
#include <vector>

#include "dao/post.hpp"
#include "dao/post_like.hpp"
#include "dao/user.hpp"
#include "json/default_text.hpp"
#include "logger/log.hpp"
#include "server/httpreply/route.hpp"
#include "server/post/post.hpp"

namespace vantro::server::post {

namespace {

// Gives a pointer into the map, or null when the key is absent, so a look-up neither copies the
// value nor inserts one. The pointer is good only while the map lives and keeps that entry.
template <class Map>
const typename Map::mapped_type* find_in(const Map& map, const typename Map::key_type& key) {
  const auto found = map.find(key);
  return found == map.end() ? nullptr : &found->second;
}

}  // namespace

// Four statements however many posts the window holds: the posts, one grouped like count, the
// caller's likes among them and one read of all authors. The last three run for an empty
// window too.
void List(http::Context& c) {
  httpreply::route(httpreply::caller,
                   httpreply::from_query<ListParam>(httpreply::kInvalidQueryArgs))
      .serve(c, [](httpreply::ReplyData& reply, std::int32_t userId, const ListParam& param) {
        auto posts =
            dao::Post_Page_Query(param.StartTime, param.StopTime, param.RoleId.value_or(0));
        if (!posts) {
          logger::error("帖子列表查询失败，param:{},error:{}", json::default_text(param),
                        posts.error());
          return httpreply::fail(reply, 500, "帖子列表查询失败");
        }
        std::vector<std::uint64_t> postIds;
        std::vector<std::int32_t> userIds;
        postIds.reserve(posts->size());
        userIds.reserve(posts->size());
        for (const dao::Post& post : *posts) {
          postIds.push_back(post.ID);
          // One entry per post, repeats included: two posts by user 4 give 4, 4.
          userIds.push_back(post.UserId);
        }
        auto counts = dao::PostLike_Count_Batch(postIds);
        if (!counts) {
          logger::error("帖子列表点赞数查询失败，userId:{},postIds:{},err:{}", userId,
                        json::default_text(postIds), counts.error());
          return httpreply::fail(reply, 500, "帖子列表点赞数查询失败");
        }
        auto liked = dao::PostLike_Exists_Batch(userId, postIds);
        if (!liked) {
          logger::error("帖子列表用户点赞信息查询失败，userId:{},postId:{},err:{}", userId,
                        json::default_text(postIds), liked.error());
          return httpreply::fail(reply, 500, "帖子列表用户点赞信息查询失败");
        }
        auto authors = dao::User_Query_List(userIds);
        if (!authors) {
          logger::error("批量查询帖子发布者信息失败，postIds:{},userIds:{},err:{}",
                        json::default_text(postIds), json::default_text(userIds), authors.error());
          return httpreply::fail(reply, 500, "批量查询帖子发布者信息失败");
        }
        ListReply data;
        // Sized up front, not just reserved, because copy_from_mysql fills an existing element.
        // Element i belongs to post i, which keeps the order of the query.
        data.PostList.resize(posts->size());
        for (std::size_t i = 0; i < posts->size(); ++i) {
          dao::Post& post = (*posts)[i];
          // A post without an entry in the counts is shown with 0 likes.
          const std::int64_t* count = find_in(*counts, post.ID);
          const bool is_like = liked->contains(post.ID);
          const dao::User* author = find_in(*authors, post.UserId);
          // Moves the texts out of the post, so the rows in posts must not be read for them
          // afterwards. The look-ups by id come before it.
          copy_from_mysql(std::move(post), count ? *count : 0, is_like, author,
                          data.PostList[i]);
        }
        reply.Data = std::move(data);
      });
}

}  // namespace vantro::server::post
