// A list whose elements never move: the host hands out pointers to its vertices and
// triangles, and they must stay valid while later elements are added.
//
// Elements live in blocks of 16, 16, 32, 64, ... elements, so that a list of n elements makes
// about log2(n) allocations, an index finds its block with one bit count, and what the blocks
// hold is always a power of two: a mesh that u16 indices can name (up to 65,536 vertices) ends
// at or before the end of a block. Blocks of 16, 32, 64, ... held 16 less, and a mesh of
// 32,761 vertices took a block of 32,768 for its last 9, twice the memory it needed; a large
// model's mesh of 65,000 triangles takes a dozen blocks where a deque took 13,000.
// Large blocks are backed by large pages where the system offers them: a fresh process pays
// a kernel call per small page it touches first, and a large import touches tens of
// megabytes.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <initializer_list>
#include <iterator>
#include <new>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <vector>

#include "ms_model_lib.h"

namespace brakka::host {

// Raw storage of a block: size bytes, aligned as operator new aligns. Free with release_block and the
// same size.
MS_API void* allocate_block(size_t size);
MS_API void release_block(void* block, size_t size) noexcept;

template <typename T> class block_list {
    static constexpr size_t m_first = 16;

    // Block 0 holds m_first elements from element 0; block k > 0 holds m_first << (k - 1) from
    // element m_first << (k - 1).
    static size_t block_of(size_t index) { return size_t(std::bit_width(index / m_first)); }
    static size_t block_start(size_t block) { return block == 0 ? 0 : m_first << (block - 1); }
    static size_t block_length(size_t block) { return block == 0 ? m_first : m_first << (block - 1); }

    template <bool constant> class basic_iterator {
        using list_type = std::conditional_t<constant, const block_list, block_list>;

    public:
        using iterator_category = std::random_access_iterator_tag;
        using value_type = T;
        using difference_type = std::ptrdiff_t;
        using pointer = std::conditional_t<constant, const T*, T*>;
        using reference = std::conditional_t<constant, const T&, T&>;

        basic_iterator() = default;
        basic_iterator(list_type* list, size_t index) : m_list(list), m_index(index) {}
        operator basic_iterator<true>() const { return {m_list, m_index}; }

        reference operator*() const { return (*m_list)[m_index]; }
        pointer operator->() const { return &(*m_list)[m_index]; }
        reference operator[](difference_type n) const { return (*m_list)[size_t(difference_type(m_index) + n)]; }
        basic_iterator& operator++()
        {
            ++m_index;
            return *this;
        }
        basic_iterator operator++(int)
        {
            basic_iterator old = *this;
            ++m_index;
            return old;
        }
        basic_iterator& operator--()
        {
            --m_index;
            return *this;
        }
        basic_iterator operator--(int)
        {
            basic_iterator old = *this;
            --m_index;
            return old;
        }
        basic_iterator& operator+=(difference_type n)
        {
            m_index = size_t(difference_type(m_index) + n);
            return *this;
        }
        basic_iterator& operator-=(difference_type n)
        {
            m_index = size_t(difference_type(m_index) - n);
            return *this;
        }
        friend basic_iterator operator+(basic_iterator it, difference_type n) { return it += n; }
        friend basic_iterator operator+(difference_type n, basic_iterator it) { return it += n; }
        friend basic_iterator operator-(basic_iterator it, difference_type n) { return it -= n; }
        friend difference_type operator-(const basic_iterator& a, const basic_iterator& b)
        {
            return difference_type(a.m_index) - difference_type(b.m_index);
        }
        friend bool operator==(const basic_iterator& a, const basic_iterator& b) { return a.m_index == b.m_index; }
        friend auto operator<=>(const basic_iterator& a, const basic_iterator& b) { return a.m_index <=> b.m_index; }

    private:
        list_type* m_list = nullptr;
        size_t m_index = 0;
    };

public:
    using value_type = T;
    using size_type = size_t;
    using difference_type = std::ptrdiff_t;
    using reference = T&;
    using const_reference = const T&;
    using iterator = basic_iterator<false>;
    using const_iterator = basic_iterator<true>;

    block_list() = default;
    block_list(std::initializer_list<T> values)
    {
        for (const T& v : values)
            push_back(v);
    }
    block_list(const block_list& o)
    {
        for (const T& v : o)
            push_back(v);
    }
    block_list(block_list&& o) noexcept { swap(o); }
    block_list& operator=(const block_list& o)
    {
        if (this != &o) {
            block_list copy(o);
            swap(copy);
        }
        return *this;
    }
    block_list& operator=(block_list&& o) noexcept
    {
        if (this != &o) {
            block_list gone(std::move(*this));
            swap(o);
        }
        return *this;
    }
    ~block_list() { release(); }

    void swap(block_list& o) noexcept
    {
        m_blocks.swap(o.m_blocks);
        std::swap(m_size, o.m_size);
        std::swap(m_next, o.m_next);
        std::swap(m_limit, o.m_limit);
    }

    size_t size() const { return m_size; }
    bool empty() const { return m_size == 0; }

    T& operator[](size_t index)
    {
        const size_t block = block_of(index);
        return m_blocks[block][index - block_start(block)];
    }
    const T& operator[](size_t index) const
    {
        const size_t block = block_of(index);
        return m_blocks[block][index - block_start(block)];
    }
    T& at(size_t index)
    {
        check_index(index);
        return (*this)[index];
    }
    const T& at(size_t index) const
    {
        check_index(index);
        return (*this)[index];
    }
    T& front() { return (*this)[0]; }
    const T& front() const { return (*this)[0]; }
    T& back() { return (*this)[m_size - 1]; }
    const T& back() const { return (*this)[m_size - 1]; }

    iterator begin() { return {this, 0}; }
    iterator end() { return {this, m_size}; }
    const_iterator begin() const { return {this, 0}; }
    const_iterator end() const { return {this, m_size}; }
    const_iterator cbegin() const { return begin(); }
    const_iterator cend() const { return end(); }

    template <typename... Args> T& emplace_back(Args&&... args)
    {
        if (m_next == m_limit)
            place_cursor();
        T* made = ::new (static_cast<void*>(m_next)) T(std::forward<Args>(args)...);
        ++m_next;
        ++m_size;
        return *made;
    }
    void push_back(const T& value) { emplace_back(value); }
    void push_back(T&& value) { emplace_back(std::move(value)); }
    void pop_back()
    {
        back().~T();
        --m_size;
        m_next = m_limit = nullptr;  // the next append finds its place again
    }

    void resize(size_t n)
    {
        while (m_size > n)
            pop_back();
        while (m_size < n)
            emplace_back();
    }

    template <typename It> iterator insert(const_iterator at_end, It first, It last)
    {
        // Only appending is needed by the host model's users; elements never move.
        const size_t start = m_size;
        if (at_end != cend())
            throw std::out_of_range("block_list inserts only at its end");
        for (; first != last; ++first)
            push_back(*first);
        return {this, start};
    }

    void clear() noexcept { release(); }

    friend bool operator==(const block_list& a, const block_list& b)
    {
        return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
    }

private:
    static void check_index(size_t index, size_t size)
    {
        if (index >= size)
            throw std::out_of_range("block_list index out of range");
    }
    void check_index(size_t index) const { check_index(index, m_size); }

    // Points m_next at the place of the next element, making its block if there is none yet.
    // Out of line: it runs once a block, and the append it leaves stays small.
    [[gnu::noinline]] void place_cursor()
    {
        const size_t block = block_of(m_size);
        if (block == m_blocks.size()) {
            m_blocks.reserve(block + 1);
            m_blocks.push_back(static_cast<T*>(allocate_block(block_length(block) * sizeof(T))));
        }
        m_next = m_blocks[block] + (m_size - block_start(block));
        m_limit = m_blocks[block] + block_length(block);
    }

    void release() noexcept
    {
        if constexpr (!std::is_trivially_destructible_v<T>) {
            for (size_t i = m_size; i != 0; --i)
                (*this)[i - 1].~T();
        }
        for (size_t k = 0; k != m_blocks.size(); ++k)
            release_block(m_blocks[k], block_length(k) * sizeof(T));
        m_blocks.clear();
        m_size = 0;
        m_next = m_limit = nullptr;
    }

    std::vector<T*> m_blocks;
    size_t m_size = 0;
    // Where the next element goes and the end of its block: appending, done for every vertex,
    // corner and triangle of a model, is then a comparison and a store.
    T* m_next = nullptr;
    T* m_limit = nullptr;
};

}  // namespace brakka::host
